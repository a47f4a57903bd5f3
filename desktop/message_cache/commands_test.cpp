/*
 * Runs the message cache commands end to end against a fresh SQLite file in a temporary directory,
 * going through the same registry and invoke handler the application uses. Each test builds its
 * own fixture, so registration happens per test, but only tests that call open_cache open the
 * cache. Rows are counted through a separate read-only connection, which sees only what the cache
 * has committed.
 */
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "bridge/invoke_handler.h"
#include "message_cache/cache_state.h"
#include "message_cache/commands.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

namespace fs = std::filesystem;

// SQLite's error text when a second row reuses a conversation and seq pair; the batch test expects
// the command to pass it on unchanged.
constexpr const char* kUnique = "UNIQUE constraint failed: messages.conversation_id, messages.seq";

// Builds one message as a JSON object with every field but messageJson. `seq` is pasted in
// unquoted, so tests can hand in floats, exponents or out-of-range integers as raw text.
std::string record(const std::string& id, const std::string& conversation, const std::string& seq,
                   const std::string& text = "hi") {
  return R"({"id":")" + id + R"(","conversationId":")" + conversation + R"(","senderUserId":"u1","seq":)" + seq +
         R"(,"text":")" + text + R"(","acceptedAt":"2024-05-01T10:00:00Z"})";
}

class MessageCacheCommandsTest : public ::testing::Test {
 protected:
  MessageCacheCommandsTest() {
    std::string pattern = (fs::temp_directory_path() / "message-cache-commands-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is kept in a mutable
    // string.
    dir = mkdtemp(pattern.data());
    db_path = dir / "messages.sqlite3";
    register_message_cache_commands(registry);
  }
  ~MessageCacheCommandsTest() override { fs::remove_all(dir); }

  void open_cache() {
    // Registers the cache in the fixture's app, where the commands look up their `cache` state.
    auto opened = open_and_register_message_cache(app, db_path);
    ASSERT_TRUE(opened) << opened.error();
  }

  // Sends `args` as the body of a call from the window labelled "main" and captures the one
  // response handed to the responder. When no answer comes, the test fails and the helper returns
  // a failure reading "no answer".
  shell::Response call(std::string name, const std::string& args) {
    shell::Call c{"main", std::move(name), {false, {args.begin(), args.end()}}, {}};
    std::optional<shell::Response> answer;
    EXPECT_TRUE(invoke_handler(registry, app, c, shell::Responder([&](shell::Response r) { answer = std::move(r); })));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(shell::Response::failure("no answer"));
  }

  // Committed rows, read through a connection of its own.
  long row_count() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    long count = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM messages", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
  }

  fs::path dir;
  fs::path db_path;
  shell::fake::FakeApplication app;
  CommandRegistry registry;
};

// With no cache registered, the state lookup fails for either command, and the error names both
// the missing state as `cache` and the command itself.
TEST_F(MessageCacheCommandsTest, WithoutTheCacheBothCommandsAreRefusedNamingStateAndCommand) {
  for (const char* name : {"cache_messages", "cached_messages"}) {
    SCOPED_TRACE(name);
    auto answer = call(name, R"({"messages":[],"conversationId":"c1"})");
    ASSERT_EQ(answer.kind, shell::Response::Kind::Error);
    EXPECT_NE(answer.error.find("`cache`"), std::string::npos) << answer.error;
    EXPECT_NE(answer.error.find(std::string("`") + name + "`"), std::string::npos) << answer.error;
  }
}

// Each case breaks one rule of argument reading. The whole list is read before the handler runs,
// so even the valid m1 record in the first case is not stored, as the final row count of 0 shows.
TEST_F(MessageCacheCommandsTest, ArgumentsThatDoNotReadAreRefusedBeforeAnythingIsWritten) {
  open_cache();
  struct Case {
    const char* command;
    std::string args;
    std::string error_prefix;
  };
  // 9223372036854775808 is one past the largest signed 64-bit integer, so it is refused as a
  // value, while 12.0 and 1e3 are floating-point numbers and are refused by type.
  const Case cases[] = {
      {"cache_messages", "{\"messages\":[" + record("m1", "c1", "1") + "," + record("m2", "c1", "12.0") + "]}",
       "invalid args `messages` for command `cache_messages`: element 1: invalid type for `seq`: expected a signed "
       "64-bit integer, got the floating-point number `12.0`"},
      {"cache_messages", "{\"messages\":[" + record("m1", "c1", "9223372036854775808") + "]}",
       "invalid args `messages` for command `cache_messages`: element 0: invalid value for `seq`"},
      {"cache_messages", "{\"messages\":[" + record("m1", "c1", "1e3") + "]}",
       "invalid args `messages` for command `cache_messages`: element 0: invalid type for `seq`"},
      {"cache_messages", R"({"messages":[["m1","c1","u1",1,"hi"]]})",
       "invalid args `messages` for command `cache_messages`: element 0: invalid length 5, expected struct "
       "CachedMessage with 7 elements"},
      {"cache_messages", R"({"messages":[{"id":"m1","conversationId":"c1","senderUserId":"u1","seq":1,"text":""}]})",
       "invalid args `messages` for command `cache_messages`: element 0: missing field `acceptedAt`"},
      {"cache_messages", R"({"messages":{}})", "invalid args `messages` for command `cache_messages`: invalid type"},
      {"cache_messages", R"({"message":[]})", "invalid args `messages` for command `cache_messages`"},
      {"cached_messages", R"({"conversationId":5})", "invalid args `conversationId` for command `cached_messages`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = call(c.command, c.args);
    ASSERT_EQ(answer.kind, shell::Response::Kind::Error);
    // Only the start of each error is pinned, so a case can check the leading wording and leave
    // the rest open.
    EXPECT_EQ(answer.error.substr(0, c.error_prefix.size()), c.error_prefix) << answer.error;
  }
  EXPECT_EQ(row_count(), 0);
}

TEST_F(MessageCacheCommandsTest, WritesBatchesAndReadsAConversationBack) {
  open_cache();
  // An empty list is accepted and answers null, like any successful write.
  auto empty = call("cache_messages", R"({"messages":[]})");
  EXPECT_EQ(empty.kind, shell::Response::Kind::Json);
  EXPECT_EQ(empty.json_text, "null");

  // The third record takes the seq of the first: the first two stay, the rest is not written.
  auto failed = call("cache_messages", "{\"messages\":[" + record("m5", "c1", "5") + "," + record("m2", "c1", "2") +
                                           "," + record("m9", "c1", "5") + "," + record("m7", "c1", "7") + "]}");
  // The answer is SQLite's constraint text, passed through as it stands.
  ASSERT_EQ(failed.kind, shell::Response::Kind::Error);
  EXPECT_EQ(failed.error, kUnique);
  EXPECT_EQ(row_count(), 2);

  // The first element uses the seven-element array form and reuses id m5 with a different
  // conversation, sender and seq. The read below shows that m5 kept c1, u1 and seq 5, while text,
  // acceptedAt and messageJson took the new values.
  auto resent =
      call("cache_messages", R"({"messages":[["m5","c9","u9",50,"edited","2024-06-01T00:00:00Z","{\"v\":2}"],)" +
                                 record("m0", "c1", "0") + "," + record("m-1", "c1", "-1") + "]}");
  ASSERT_EQ(resent.kind, shell::Response::Kind::Json) << resent.error;
  EXPECT_EQ(resent.json_text, "null");

  // The unknown key `ignored` is passed over. The expected list holds only m2 and m5, in seq
  // order, so the rows sent with seq 0 and -1 do not appear in this read.
  auto read = call("cached_messages", R"({"conversationId":"c1","ignored":true})");
  ASSERT_EQ(read.kind, shell::Response::Kind::Json) << read.error;
  // Exact text: the records keep their field order on the way to the page.
  EXPECT_EQ(
      read.json_text,
      R"([{"id":"m2","conversationId":"c1","senderUserId":"u1","seq":2,"text":"hi","acceptedAt":"2024-05-01T10:00:00Z","messageJson":null},)"
      R"({"id":"m5","conversationId":"c1","senderUserId":"u1","seq":5,"text":"edited","acceptedAt":"2024-06-01T00:00:00Z","messageJson":"{\"v\":2}"}])");

  // A conversation with no rows answers an empty array, not null.
  auto none = call("cached_messages", R"({"conversationId":"c9"})");
  ASSERT_EQ(none.kind, shell::Response::Kind::Json);
  EXPECT_EQ(none.json_text, "[]");
}

// A throw inside `with` leaves the cache poisoned. From then on both commands answer the
// poisoned-lock text instead of reaching the connection, and no row is written.
TEST_F(MessageCacheCommandsTest, APoisonedCacheAnswersThePoisonedLockTextAndWritesNothing) {
  open_cache();
  auto cache = app.state().get<MessageCache>();
  ASSERT_TRUE(cache);
  EXPECT_THROW(cache->with([](core::Connection&) { throw std::runtime_error("failed inside"); }), std::runtime_error);

  auto write = call("cache_messages", "{\"messages\":[" + record("m1", "c1", "1") + "]}");
  ASSERT_EQ(write.kind, shell::Response::Kind::Error);
  EXPECT_EQ(write.error, "poisoned lock: another task failed inside");
  auto read = call("cached_messages", R"({"conversationId":"c1"})");
  ASSERT_EQ(read.kind, shell::Response::Kind::Error);
  EXPECT_EQ(read.error, "poisoned lock: another task failed inside");
  EXPECT_EQ(row_count(), 0);
}

TEST_F(MessageCacheCommandsTest, ADamagedDatabaseFailsTheOpenAndRegistersNothing) {
  // A 4096-byte file of one repeated byte. The open must fail with SQLite's own text, register
  // nothing and leave the file's bytes as they were.
  std::string garbage(4096, '\x5a');
  std::ofstream(db_path, std::ios::binary) << garbage;
  auto opened = open_and_register_message_cache(app, db_path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "file is not a database");
  EXPECT_EQ(app.state().get<MessageCache>(), nullptr);
  std::ifstream in(db_path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

}  // namespace
}  // namespace vemora
