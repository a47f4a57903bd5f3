// A stored download through a full disk and a process killed mid-store: the
// old file, or the new one, whole, never a mix.
#include <filesystem>
#include <span>

#include <gtest/gtest.h>

#include "bridge/command_registry.h"
#include "common/fault_injection.h"
#include "file_actions/stored_file.h"
#include "file_actions/test_support.h"

namespace vemora {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the store answers for the folder: the file's name and content.
std::pair<std::string, std::string> stored(const std::filesystem::path& folder) {
  auto path = resolve_stored_file(folder);
  if (!path) return {"<" + path.error() + ">", ""};
  return {path->filename().string(), testing::slurp(*path)};
}

TEST(StoredFileFaults, ADiskFullWhileStoringIsAClearFailureAndTheOldFileStaysWhole) {
  testing::TempDir dir;
  const auto folder = dir.path() / "u1" / "f1";
  const std::string old_content(100, 'o');
  ASSERT_TRUE(write_stored_file(folder, "old.txt", bytes_of(old_content)));
  const std::string long_name = std::string(150, 'n') + ".txt";
  struct Case {
    rlim_t room;
    std::string name, content, error;
  };
  for (const Case& c : {
           // The new content does not fit.
           Case{50, "new.txt", std::string(4000, 'x'), "文件保存失败，请检查磁盘空间"},
           // The content fits, the record of its name does not.
           Case{120, long_name, std::string(20, 'y'), "无法记录文件路径"},
       }) {
    const std::string answer = faults::with_file_size_limit(c.room, [&] {
      auto written = write_stored_file(folder, c.name, bytes_of(c.content));
      return written ? std::string() : written.error();
    });
    EXPECT_EQ(answer, c.error) << c.room;
    EXPECT_EQ(stored(folder), std::make_pair(std::string("old.txt"), old_content)) << c.room;
    // Nothing half-written is left beside the record or the content.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
  }
}

TEST(StoredFileFaults, AProcessKilledWhileStoringLeavesTheOldFileOrTheNewOne) {
  testing::TempDir dir;
  const auto folder = dir.path() / "u1" / "f1";
  const std::string a(300'000, 'a'), b(200'000, 'b');
  ASSERT_TRUE(write_stored_file(folder, "a.bin", bytes_of(a)));
  // The kernel kills the storing child the moment a write would take one of
  // its files past the limit: a store cut off at a byte the test chooses,
  // from its first byte to its last, whatever the machine's speed.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{4'096}, rlim_t{65'536}, rlim_t{199'999}}) {
    const auto ended = faults::killed_past_bytes(limit, [&] { (void)write_stored_file(folder, "b.bin", bytes_of(b)); });
    EXPECT_EQ(ended, faults::CutOff::Killed) << limit;
    const auto [name, content] = stored(folder);
    EXPECT_TRUE(name == "a.bin" && content == a) << limit << ": " << name << " with " << content.size() << " bytes";
  }
  // With room for every file the store ends and serves the new file whole.
  EXPECT_EQ(faults::killed_past_bytes(rlim_t{400'000}, [&] { (void)write_stored_file(folder, "b.bin", bytes_of(b)); }),
            faults::CutOff::Finished);
  EXPECT_EQ(stored(folder), std::make_pair(std::string("b.bin"), b));
}

}  // namespace
}  // namespace vemora
