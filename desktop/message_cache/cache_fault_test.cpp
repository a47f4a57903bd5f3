// The message cache on a disk that fills up part-way through a batch: the
// command answers SQLite's full-disk text, the rows written before the failing
// record stay whole and readable, and writing works again once there is room. The disk is a small
// tmpfs mounted in a mount namespace of this test process alone, so nothing
// outlives the test even when it dies.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/invoke_handler.h"
#include "message_cache/cache_state.h"
#include "message_cache/commands.h"
#include "message_cache/database.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

namespace fs = std::filesystem;

std::string record(int seq, const std::string& text) {
  return R"({"id":"m)" + std::to_string(seq) + R"(","conversationId":"c1","senderUserId":"u1","seq":)" +
         std::to_string(seq) + R"(,"text":")" + text + R"(","acceptedAt":"2024-05-01T10:00:00Z"})";
}

std::string batch(int first, int count, const std::string& text) {
  std::string json = R"({"messages":[)";
  for (int seq = first; seq < first + count; ++seq) json += (seq == first ? "" : ",") + record(seq, text);
  return json + "]}";
}

// Rows and the integrity check, through a connection of its own.
std::vector<std::string> read_back(const fs::path& db_path, const char* sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW)
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    } else {
      rows.emplace_back(std::string("<") + sqlite3_errmsg(db) + ">");
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

class MessageCacheDiskFullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace (needs root): " << std::strerror(errno);
    // Mounts made from here on stay in this namespace.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    std::string pattern = (fs::temp_directory_path() / "message-cache-full-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    disk = pattern;
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    mounted = true;
    db_path = disk / "messages.sqlite3";
    register_message_cache_commands(registry);
  }

  void TearDown() override {
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
    if (!disk.empty()) fs::remove_all(disk);
  }

  shell::Response call(std::string name, const std::string& args) {
    shell::Call c{"main", std::move(name), {false, {args.begin(), args.end()}}, {}};
    std::optional<shell::Response> answer;
    EXPECT_TRUE(invoke_handler(registry, app, c, shell::Responder([&](shell::Response r) { answer = std::move(r); })));
    return answer.value_or(shell::Response::failure("no answer"));
  }

  // Takes every free block of the disk but `room` bytes.
  void fill_disk(off_t room = 0) {
    const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
    const int error = errno;
    ASSERT_EQ(error, ENOSPC);
    ASSERT_EQ(::ftruncate(fd, size > room ? size - room : 0), 0);
    ::close(fd);
  }

  fs::path disk;
  bool mounted = false;
  fs::path db_path;
  shell::fake::FakeApplication app;
  CommandRegistry registry;
};

TEST_F(MessageCacheDiskFullTest, ADiskThatFillsPartWayThroughABatchKeepsTheRowsWrittenBeforeTheFailingOne) {
  auto opened = open_and_register_message_cache(app, db_path);
  ASSERT_TRUE(opened) << opened.error();
  auto first = call("cache_messages", batch(1, 40, "before the disk filled"));
  ASSERT_EQ(first.kind, shell::Response::Kind::Json) << first.error;

  // Room for a few of the next records, not for all forty of them.
  fill_disk(128 * 1024);
  const std::string big(8000, 'x');
  auto failed = call("cache_messages", batch(41, 40, big));
  ASSERT_EQ(failed.kind, shell::Response::Kind::Error);
  EXPECT_EQ(failed.error, "database or disk is full");

  // The records of the failed batch before the failing one are stored, whole and readable: seq 41 up to some
  // record, then nothing. Nothing else changed.
  auto count_of = [&](const char* sql) {
    auto rows = read_back(db_path, sql);
    return rows.size() == 1 ? std::stoi(rows[0]) : -1;
  };
  const int kept = count_of("SELECT count(*) FROM messages WHERE seq > 40");
  EXPECT_GE(kept, 1) << "the rows written before the failing record were rolled back";
  EXPECT_LT(kept, 40);
  EXPECT_EQ(count_of("SELECT coalesce(max(seq), 40) - 40 FROM messages WHERE seq > 40"), kept) << "not a prefix";
  EXPECT_EQ(count_of("SELECT count(*) FROM messages WHERE seq > 40 AND text = printf('%.*c', 8000, 'x')"), kept);
  EXPECT_EQ(read_back(db_path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(read_back(db_path, "SELECT count(*) || ' ' || min(seq) || ' ' || max(seq) FROM messages WHERE seq <= 40"),
            std::vector<std::string>{"40 1 40"});

  // The same connection still reads them, and so does the program's own open, as at the next start, while the
  // disk is still full.
  auto read = call("cached_messages", R"({"conversationId":"c1"})");
  ASSERT_EQ(read.kind, shell::Response::Kind::Json) << read.error;
  EXPECT_NE(read.json_text.find(R"("id":"m)" + std::to_string(40 + kept) + R"(")"), std::string::npos);
  EXPECT_EQ(read.json_text.find(R"("id":"m)" + std::to_string(41 + kept) + R"(")"), std::string::npos);
  {
    auto reopened = core::open_message_cache(db_path);
    ASSERT_TRUE(reopened) << reopened.error().message;
    auto rows = core::select_cached_messages(*reopened, "c1", 0);
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->size(), static_cast<std::size_t>(40 + kept));
  }

  // Room again: the page sends the whole batch again; the rows already there are updated in place.
  fs::remove(disk / "filler");
  auto retried = call("cache_messages", batch(41, 40, big));
  ASSERT_EQ(retried.kind, shell::Response::Kind::Json) << retried.error;
  EXPECT_EQ(read_back(db_path, "SELECT count(*) FROM messages"), std::vector<std::string>{"80"});
  EXPECT_EQ(read_back(db_path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace vemora
