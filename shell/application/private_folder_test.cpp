/*
 * Checks make_private_folder in a fresh folder per process under the temporary directory, with
 * umask 022 so that anything not narrowed would show as 0755. It covers new nested folders, an
 * open existing folder, and a file in the way.
 */
#include "application/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask); }

class PrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Restored in TearDown, so later tests run with the process's own umask.
    old_umask_ = umask(022);
    root_ = fs::temp_directory_path() / ("private-folder-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    fs::remove_all(root_);
    umask(old_umask_);
  }
  mode_t old_umask_ = 0;
  fs::path root_;
};

TEST_F(PrivateFolder, NewFoldersAndTheirMissingParentsAreTheUsersAlone) {
  const fs::path folder = root_ / "share" / "com.example.app";
  ASSERT_TRUE(make_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  // The missing parent is made by the same call, so it is 0700 too.
  EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
}

TEST_F(PrivateFolder, AnOpenFolderIsNarrowedAndKeepsWhatItHolds) {
  const fs::path folder = root_ / "cache";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0775));
  std::ofstream(folder / "kept") << "x";
  ASSERT_TRUE(make_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(fs::exists(folder / "kept"));
}

TEST_F(PrivateFolder, AFileInThePlaceOfTheFolderIsAFailure) {
  std::ofstream(root_ / "taken") << "x";
  EXPECT_FALSE(make_private_folder(root_ / "taken"));
  // A file used as a parent fails too, at the creation step.
  EXPECT_FALSE(make_private_folder(root_ / "taken" / "below"));
}

}  // namespace
}  // namespace shell::gtk
