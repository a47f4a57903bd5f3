// What interrupted stores leave in the downloaded-file store, and the sweep
// at start-up that removes it without touching a store still running.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "file_actions/store_io.h"
#include "file_actions/stored_file.h"
#include "file_actions/test_support.h"

namespace vemora {
namespace {

using testing::bytes_of;
using testing::slurp;
using testing::spit;

// Every entry below `root`, as paths relative to it (links not followed).
std::set<std::string> tree(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    out.insert(std::filesystem::relative(entry.path(), root).string());
  return out;
}

TEST(StoreLeftovers, TheSweepRemovesTemporaryFilesOfTheStoreAndNothingElse) {
  testing::TempDir dir;
  const auto attachments = dir.path() / "attachments";
  const auto folder = attachments / "u1" / "f1";
  ASSERT_TRUE(write_stored_file(folder, "report.pdf", bytes_of("the report")));
  // A sender may name a file like a temporary one; stored, it is the user's.
  const auto named_like_temp = attachments / "u3" / "f3";
  ASSERT_TRUE(write_stored_file(named_like_temp, ".tmpAbc123", bytes_of("a file named by its sender")));
  // Under an earlier name of the same file, no longer the one served.
  ASSERT_TRUE(write_stored_file(named_like_temp, "later.txt", bytes_of("a file named by its sender")));
  const auto outside = dir.path() / "outside.txt";
  spit(outside, "not the store's");
  struct Plant {
    std::string path;
    std::string bytes;
    bool removed;
  };
  const Plant plants[] = {
      {"u1/f1/content.tmpAb12Cd", "partial", true},        // the content of a store cut off
      {"u2/f9/content.tmp000000", "partial", true},        // another user's and file's
      {"u1/f1/filename.tmpXy98Zz", "partial", true},       // a record's
      {"u1/f1/export.json.tmpQQ11ww", "partial", true},    // the other record's
      {"u1/f1/content/.tmpOld001", "the rep", true},       // an earlier version's, cut off
      {"u1/f1/content/.tmpOld002", "", true},              // cut off before its first byte
      {"u1/f1/content/.tmpOld003", "the report", false},   // as whole as the served file
      {"u1/f1/content/.tmpOld004", "other bytes", false},  // not the bytes of this file
      {"u1/f1/content/.tmpOld005", "the report and more", false},
      {"u2/f9/content/.tmp000000", "", false},    // no record says what is served
      {"u1/f1/content.tmpAB", "partial", false},  // not the store's form
      {"u1/f1/content/.tmpAB", "partial", false},
      {"u1/f1/content/.tmpAb12Cd.pdf", "partial", false},   // a received file of that name
      {"u1/f1/content/notes.tmpAbcdef", "partial", false},  // likewise
      {"u1/f1/content/content.tmpAbcdef", "partial", false},
      {"u1/f1/notes.tmpAbcdef", "partial", false},    // no record of that name
      {"u1/f1/content.tmpAb-2Cd", "partial", false},  // not letters and digits only
  };
  for (const auto& plant : plants) spit(attachments / plant.path, plant.bytes);
  // A link and a folder of the temporary form are not the store's files.
  std::filesystem::create_symlink(outside, folder / "content.tmpLink01");
  std::filesystem::create_symlink(outside, folder / "content" / ".tmpLink01");
  std::filesystem::create_directories(folder / "content.tmpDir001");
  const auto before = tree(attachments);

  std::size_t expected_count = 0;
  for (const auto& plant : plants) expected_count += plant.removed ? 1 : 0;
  EXPECT_EQ(remove_store_leftovers(attachments), expected_count);

  auto expected = before;
  for (const auto& plant : plants)
    if (plant.removed) expected.erase(plant.path);
  EXPECT_EQ(tree(attachments), expected);
  EXPECT_EQ(slurp(outside), "not the store's");
  auto path = resolve_stored_file(folder);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(slurp(*path), "the report");
  EXPECT_EQ(slurp(named_like_temp / "content" / ".tmpAbc123"), "a file named by its sender");
  // Served under its own name too.
  ASSERT_TRUE(write_stored_file(named_like_temp, ".tmpAbc123", bytes_of("a file named by its sender")));
  EXPECT_EQ(remove_store_leftovers(attachments), 0u);
  path = resolve_stored_file(named_like_temp);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->filename(), ".tmpAbc123");
  EXPECT_EQ(slurp(*path), "a file named by its sender");
}

// Nothing reached through a link below the store's root is looked at: a
// linked user folder, file folder or content folder leads out of this store
// (into another profile's, say), whose files are not ours to remove.
TEST(StoreLeftovers, NothingReachedThroughALinkAtAnyLevelIsRemoved) {
  testing::TempDir dir;
  const auto attachments = dir.path() / "attachments";
  const auto elsewhere = dir.path() / "other-profile" / "attachments";
  ASSERT_TRUE(write_stored_file(elsewhere / "u1" / "f1", "a.txt", bytes_of("whole")));
  const std::string leftovers[] = {"u1/f1/content.tmpAbc123", "u1/f1/filename.tmpAbc123", "u1/f1/content/.tmpAbc123"};
  for (const auto& leftover : leftovers) spit(elsewhere / leftover, "who");
  std::filesystem::create_directories(attachments / "u2");
  std::filesystem::create_directories(attachments / "u3" / "f3");
  ASSERT_TRUE(write_stored_file(attachments / "u3" / "f3", "a.txt", bytes_of("whole")));
  std::filesystem::remove_all(attachments / "u3" / "f3" / "content");
  std::filesystem::create_directory_symlink(elsewhere / "u1", attachments / "u1");                // a user folder
  std::filesystem::create_directory_symlink(elsewhere / "u1" / "f1", attachments / "u2" / "f2");  // a file folder
  std::filesystem::create_directory_symlink(elsewhere / "u1" / "f1" / "content",
                                            attachments / "u3" / "f3" / "content");  // a content folder
  const auto before = tree(elsewhere);

  EXPECT_EQ(remove_store_leftovers(attachments), 0u);
  EXPECT_EQ(tree(elsewhere), before);

  // The root itself may be a link (the store moved to another disk): its own
  // leftovers go, and still nothing behind a link below it.
  const auto moved = dir.path() / "moved";
  std::filesystem::rename(attachments, moved);
  std::filesystem::create_directory_symlink(moved, attachments);
  spit(moved / "u2" / "f4" / "content.tmpMine01", "ours");
  EXPECT_EQ(remove_store_leftovers(attachments), 1u);
  EXPECT_FALSE(std::filesystem::exists(moved / "u2" / "f4" / "content.tmpMine01"));
  EXPECT_EQ(tree(elsewhere), before);
}

TEST(StoreLeftovers, ATemporaryFileAStoreStillWritesIsLeftAlone) {
  testing::TempDir dir;
  const auto attachments = dir.path() / "attachments";
  const auto folder = attachments / "u1" / "f1";
  ASSERT_TRUE(write_stored_file(folder, "a.txt", bytes_of("whole file")));
  struct Case {
    std::filesystem::path temp;
    std::string bytes;
  };
  const Case cases[] = {
      {folder / "content.tmpRun001", "half"},        // a store of this version
      {folder / "content" / ".tmpRun001", "whole"},  // of an earlier one, cut off so far
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.temp.filename() == "content.tmpRun001" || is_old_content_temp_name(c.temp.filename().native()));
    // A store in progress, as another instance on this data folder holds it.
    const int writing = create_locked_temp(c.temp);
    ASSERT_GE(writing, 0);
    ASSERT_TRUE(write_all(writing, bytes_of(c.bytes)));
    EXPECT_EQ(remove_store_leftovers(attachments), 0u) << c.temp;
    EXPECT_TRUE(std::filesystem::exists(c.temp));
    // Once that store is gone (killed, its lock with it) the file is a leftover.
    ::close(writing);
    EXPECT_EQ(remove_store_leftovers(attachments), 1u) << c.temp;
    EXPECT_FALSE(std::filesystem::exists(c.temp));
  }
}

// A store run in a child that the fault hook kills at the point given.
int kill_at(store_faults::Point point, std::size_t after_bytes, const std::filesystem::path& folder,
            const std::string& name, const std::string& bytes) {
  static store_faults::Point kill_point;
  static std::size_t kill_after;
  kill_point = point;
  kill_after = after_bytes;
  const pid_t child = ::fork();
  if (child == 0) {
    store_faults::set_hook([](store_faults::Point at, std::size_t written) {
      if (at == kill_point && written >= kill_after) ::raise(SIGKILL);
    });
    (void)write_stored_file(folder, name, bytes_of(bytes));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST(StoreLeftovers, StoresKilledPartWayLeaveNothingAfterTheSweepAndTheStoredFileWhole) {
  testing::TempDir dir;
  const auto attachments = dir.path() / "attachments";
  const auto folder = attachments / "u1" / "f1";
  const std::string a(3'000'000, 'a'), b(2'500'000, 'b');
  ASSERT_TRUE(write_stored_file(folder, "a.bin", bytes_of(a)));
  struct Cut {
    const char* label;
    store_faults::Point point;
    std::size_t after;
    std::string name;
    const std::string* bytes;
    const std::string* served_after;  // what the folder serves once cut off
    bool leaves_temp;
  };
  const Cut cuts[] = {
      {"the same name, after its first piece", store_faults::Point::ContentWritten, 1, "a.bin", &a, &a, true},
      {"another name, half-way", store_faults::Point::ContentWritten, 2'000'000, "b.bin", &b, &a, true},
      {"another name, all written, not renamed", store_faults::Point::ContentWritten, b.size(), "b.bin", &b, &a, true},
      {"renamed into place, its name not yet recorded", store_faults::Point::Renamed, 0, "b.bin", &b, &a, false},
  };
  for (const auto& cut : cuts) {
    ASSERT_EQ(kill_at(cut.point, cut.after, folder, cut.name, *cut.bytes), SIGKILL) << cut.label;
    bool left = false;
    for (const auto& entry : tree(folder)) left = left || entry.find(".tmp") != std::string::npos;
    EXPECT_EQ(left, cut.leaves_temp) << cut.label;
    auto path = resolve_stored_file(folder);
    ASSERT_TRUE(path) << cut.label << ": " << path.error();
    EXPECT_TRUE(slurp(*path) == *cut.served_after) << cut.label;

    remove_store_leftovers(attachments);
    for (const auto& entry : tree(folder))
      EXPECT_EQ(entry.find(".tmp"), std::string::npos) << cut.label << ": " << entry;
    path = resolve_stored_file(folder);
    ASSERT_TRUE(path) << cut.label << ": " << path.error();
    EXPECT_TRUE(slurp(*path) == *cut.served_after) << cut.label;
  }
  // A store that runs to its end afterwards serves its file.
  ASSERT_TRUE(write_stored_file(folder, "b.bin", bytes_of(b)));
  auto path = resolve_stored_file(folder);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(slurp(*path) == b);
}

}  // namespace
}  // namespace vemora
