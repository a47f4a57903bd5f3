#include "transport/extension_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace shell {
namespace {

namespace fs = std::filesystem;

class ExtensionFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "extension-folder-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    folder = root / "web-extensions";
    fs::create_directory(folder);
    chmod(folder.c_str(), 0755);
    module = folder / "module.so";
    std::ofstream(module) << "x";
    chmod(module.c_str(), 0644);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root, folder, module;
};

TEST_F(ExtensionFolderTest, AFolderOnlyItsOwnerMayWriteIsUsed) {
  EXPECT_TRUE(check_extension_folder(folder));
  chmod(module.c_str(), 0755);
  chmod(folder.c_str(), 0700);
  EXPECT_TRUE(check_extension_folder(folder));
}

TEST_F(ExtensionFolderTest, AnythingOthersCouldChangeIsRefused) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* says;
  };
  const Case cases[] = {
      {"folder writable by the group", [&] { chmod(folder.c_str(), 0775); }, "may be written by other users"},
      {"folder writable by all", [&] { chmod(folder.c_str(), 01777); }, "may be written by other users"},
      {"module writable by all", [&] { chmod(module.c_str(), 0666); }, "may be written by other users"},
      {"module of another user", [&] { ASSERT_EQ(chown(module.c_str(), 12345, 12345), 0); }, "belongs to another user"},
      {"folder of another user", [&] { ASSERT_EQ(chown(folder.c_str(), 12345, 12345), 0); }, "belongs to another user"},
      {"a link to a module elsewhere",
       [&] {
         std::ofstream(root / "elsewhere.so") << "y";
         fs::create_symlink(root / "elsewhere.so", folder / "linked.so");
       },
       "is not a plain file"},
      {"a folder inside", [&] { fs::create_directory(folder / "inner"); }, "is not a plain file"},
      {"the folder a link",
       [&] {
         fs::rename(folder, root / "real");
         fs::create_directory_symlink(root / "real", folder);
       },
       "is not a folder"},
      {"no folder", [&] { fs::remove_all(folder); }, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (geteuid() != 0 && std::string(c.says) == "belongs to another user") continue;  // needs chown
    TearDown();
    SetUp();
    c.spoil();
    auto checked = check_extension_folder(folder);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find(c.says), std::string::npos) << checked.error();
  }
}

TEST(ExtensionFolderOf, NextToTheProgramOrInTheBuildTree) {
  struct Case {
    const char* executable;
    const char* build_tree;
    const char* folder;
  };
  const Case cases[] = {
      {"/opt/app/bin/app", "", "/opt/app/bin/web-extensions"},
      {"/opt/app/bin/app", "/work/build", "/opt/app/bin/web-extensions"},
      {"/work/build/app", "/work/build", "/work/build/web-extensions"},
      {"/work/build/tests/host/probe", "/work/build", "/work/build/web-extensions"},
      {"/work/build2/probe", "/work/build", "/work/build2/web-extensions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(extension_folder_of(c.executable, "web-extensions", c.build_tree), fs::path(c.folder));
  }
}

}  // namespace
}  // namespace shell
