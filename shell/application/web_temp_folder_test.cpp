/*
 * Tests the web temporary folder on a real folder under the system temporary directory, named
 * after the process id and removed before and after each test. The fixture saves TMPDIR and
 * restores it, because use_web_temp_folder changes it for the whole process. The watch tests spin
 * the default GLib main context, so the directory monitor's signals and the one-second retry reach
 * the watch in this thread.
 */
#include "application/web_temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

class WebTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("web-temp-folder-" + std::to_string(getpid()));
    // A folder left by an earlier run with the same process id would otherwise add files to
    // names().
    fs::remove_all(root_);
    fs::create_directories(root_);
    folder_ = web_temp_folder_of(root_);
    const char* tmpdir = std::getenv("TMPDIR");
    saved_tmpdir_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  }
  void TearDown() override {
    if (saved_tmpdir_)
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(root_);
  }

  fs::path file(const std::string& name, const std::string& content) {
    const fs::path path = folder_ / name;
    // The stream is a temporary, so the file is closed again at the end of this line and no
    // descriptor stays open.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) out.insert(entry.path().filename().string());
    return out;
  }

  fs::path root_, folder_;
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(WebTempFolder, StartingRemovesWhatAnEarlierRunLeftAndPointsTmpdirThere) {
  fs::create_directories(folder_);
  // Deliberately too open: the last check shows that use_web_temp_folder narrows it to 0700.
  chmod(folder_.c_str(), 0755);
  file("FileSystemWritableStream-a1b2c3", std::string(4096, 'x'));
  // Start-up sweeps without keep_empty, so an empty file goes as well.
  file("FileSystemWritableStream-empty", "");
  ASSERT_TRUE(use_web_temp_folder(folder_));
  EXPECT_EQ(names(), std::set<std::string>{});
  EXPECT_EQ(std::getenv("TMPDIR"), folder_.string());
  EXPECT_EQ(static_cast<unsigned>(fs::status(folder_).permissions() & fs::perms::mask), 0700u);
}

TEST_F(WebTempFolder, AFileStillOpenAnywhereIsKept) {
  fs::create_directories(folder_);
  const fs::path open_one = file("FileSystemWritableStream-live", "being written");
  file("FileSystemWritableStream-done", "written and closed");
  const int writer = open(open_one.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // writer's open descriptor makes the write lease fail for that file, so only the closed one is
  // counted.
  EXPECT_EQ(remove_unused_files(folder_, false).removed, 1);
  EXPECT_EQ(names(), std::set<std::string>{"FileSystemWritableStream-live"});
  close(writer);
  EXPECT_EQ(remove_unused_files(folder_, false).removed, 1);
  EXPECT_EQ(names(), std::set<std::string>{});
}

TEST_F(WebTempFolder, EmptyFilesMayBeKeptAndLinksAndFoldersAreLeftAlone) {
  fs::create_directories(folder_ / "inner");
  file("inner/deep", "not ours to walk into");
  file("empty", "");
  const fs::path outside = root_ / "outside";
  std::ofstream(outside) << "a file outside the folder";
  fs::create_symlink(outside, folder_ / "link");
  // With keep_empty the empty file stays, and neither the link nor the folder is a regular file,
  // so nothing is removed.
  EXPECT_EQ(remove_unused_files(folder_, true).removed, 0);
  EXPECT_EQ(names(), (std::set<std::string>{"empty", "inner", "link"}));
  EXPECT_EQ(remove_unused_files(folder_, false).removed, 1);
  EXPECT_EQ(names(), (std::set<std::string>{"inner", "link"}));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(folder_ / "inner" / "deep"));
}

TEST_F(WebTempFolder, TheWatchRemovesAFileOnceItsLastReaderClosesIt) {
  fs::create_directories(folder_);
  WebTempFolderWatch watch(folder_);
  ASSERT_TRUE(watch.watching());
  const fs::path path = folder_ / "FileSystemWritableStream-copied";
  const int writer = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "bytes", 5), 5);
  // Read while its writer closes (the copy onto the stored file), then let go.
  const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  close(writer);
  // Fifty non-blocking iterations deliver what the monitor has queued; the reader still holds the
  // file, so each sweep keeps it.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(fs::exists(path));
  close(reader);
  while (fs::exists(path)) g_main_context_iteration(nullptr, TRUE);
}

TEST_F(WebTempFolder, TheWatchRemovesAFileOnceItsWriterClosesIt) {
  fs::create_directories(folder_);
  {
    WebTempFolderWatch watch(folder_);
    ASSERT_TRUE(watch.watching());
    const fs::path path = folder_ / "FileSystemWritableStream-x";
    const int writer = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(writer, 0);
    // Made and closed empty, then written: the empty file is not taken.
    close(writer);
    // Reopened to write, as after a stream's empty file is made: the close above signalled a
    // change, but keep_empty spared the file while it was empty.
    const int again = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    ASSERT_EQ(write(again, "bytes", 5), 5);
    // Until the writer closes, nothing goes.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(fs::exists(path));
    close(again);
    while (fs::exists(path)) g_main_context_iteration(nullptr, TRUE);
  }
  // Whatever is left at the end goes with the watch.
  file("left", "closed after the watch stopped looking");
  EXPECT_EQ(names(), std::set<std::string>{"left"});
  { WebTempFolderWatch watch(folder_); }
  // A watch made and destroyed at once still removes the closed file in its destructor.
  EXPECT_EQ(names(), std::set<std::string>{});
}

}  // namespace
}  // namespace shell::gtk
