// What interrupted stores leave in the downloaded-file store, and the sweep
// at start-up that removes it without touching a store still running.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/fault_injection.h"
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
  const auto outside = dir.path() / "outside.txt";
  spit(outside, "not the store's");
  struct Plant {
    std::string path;
    bool removed;
  };
  const Plant plants[] = {
      {"u1/f1/content/.tmpAb12Cd", true},        // the content of a store cut off
      {"u2/f9/content/.tmp000000", true},        // another user's and file's
      {"u1/f1/filename.tmpXy98Zz", true},        // a record's
      {"u1/f1/export.json.tmpQQ11ww", true},     // the other record's
      {"u1/f1/content/.tmpAB", false},           // not the store's form
      {"u1/f1/content/.tmpAb12Cd.pdf", false},   // a received file of that name
      {"u1/f1/content/notes.tmpAbcdef", false},  // likewise
      {"u1/f1/notes.tmpAbcdef", false},          // no record of that name
      {"u1/f1/content/.tmpAb-2Cd", false},       // not letters and digits only
  };
  for (const auto& plant : plants) spit(attachments / plant.path, "partial");
  // A link and a folder of the temporary form are not the store's files.
  std::filesystem::create_symlink(outside, folder / "content" / ".tmpLink01");
  std::filesystem::create_directories(folder / "content" / ".tmpDir001");
  const auto before = tree(attachments);

  EXPECT_EQ(remove_store_leftovers(attachments), 4u);

  auto expected = before;
  for (const auto& plant : plants)
    if (plant.removed) expected.erase(plant.path);
  EXPECT_EQ(tree(attachments), expected);
  EXPECT_EQ(slurp(outside), "not the store's");
  auto path = resolve_stored_file(folder);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(slurp(*path), "the report");
}

TEST(StoreLeftovers, ATemporaryFileAStoreStillWritesIsLeftAlone) {
  testing::TempDir dir;
  const auto attachments = dir.path() / "attachments";
  const auto content = attachments / "u1" / "f1" / "content";
  std::filesystem::create_directories(content);
  const auto temp = content / ".tmpRun001";
  const std::string temp_name = ".tmpRun001";
  ASSERT_TRUE(is_store_temp_name(temp_name, true));
  // A store in progress, as another instance on this data folder holds it.
  const int writing = create_locked_temp(temp);
  ASSERT_GE(writing, 0);
  ASSERT_TRUE(write_all(writing, bytes_of("half of it")));
  EXPECT_EQ(remove_store_leftovers(attachments), 0u);
  EXPECT_TRUE(std::filesystem::exists(temp));
  // Once that store is gone (killed, its lock with it) the file is a leftover.
  ::close(writing);
  EXPECT_EQ(remove_store_leftovers(attachments), 1u);
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(StoreLeftovers, StoresKilledPartWayLeaveNothingAfterTheSweepAndTheStoredFileWhole) {
  testing::TempDir dir;
  const auto attachments = dir.path() / "attachments";
  const auto folder = attachments / "u1" / "f1";
  const std::string a(2'000'000, 'a'), b(1'500'000, 'b');
  ASSERT_TRUE(write_stored_file(folder, "a.bin", bytes_of(a)));
  std::mt19937 random(7);
  bool left = false;
  for (int attempt = 0; attempt < 25; ++attempt) {
    faults::killed_while_repeating(std::chrono::microseconds(300 + random() % 6000), [&](int round) {
      (void)write_stored_file(folder, round % 2 == 0 ? "b.bin" : "a.bin", bytes_of(round % 2 == 0 ? b : a));
    });
    for (const auto& entry : tree(folder)) left = left || entry.find(".tmp") != std::string::npos;
  }
  ASSERT_TRUE(left) << "no store was cut off part-way: the test shows nothing";
  remove_store_leftovers(attachments);
  for (const auto& entry : tree(folder)) EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
  auto path = resolve_stored_file(folder);
  ASSERT_TRUE(path) << path.error();
  const std::string content = slurp(*path);
  EXPECT_TRUE(content == a || content == b) << content.size();
}

}  // namespace
}  // namespace vemora
