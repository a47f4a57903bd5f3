#include "message_cache/database.h"

#include <array>
#include <optional>
#include <utility>

namespace vemora::core {

namespace {

// Pinned to its exact bytes, spaces and line feeds included: SQLite keeps each
// CREATE statement's text as written in sqlite_master, so a database made by
// any version of the program carries this text. Rewording or re-indenting it
// would give new databases a schema text that differs from every existing one
// (and from what earlier installations wrote) for no change in meaning.
constexpr char kSchemaBatchText[] =
    "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;\n"
    "             CREATE TABLE IF NOT EXISTS messages(\n"
    "               id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL,\n"
    "               sender_user_id TEXT NOT NULL, seq INTEGER NOT NULL,\n"
    "               text TEXT NOT NULL, accepted_at TEXT NOT NULL,\n"
    "               UNIQUE(conversation_id,seq)\n"
    "             );\n"
    "             CREATE INDEX IF NOT EXISTS messages_conversation_seq\n"
    "               ON messages(conversation_id,seq);";
static_assert(sizeof(kSchemaBatchText) - 1 == 468);

constexpr char kMessageJsonColumnQueryText[] =
    "SELECT count(*) > 0 FROM pragma_table_info('messages') WHERE name='message_json'";
constexpr char kAddMessageJsonColumnText[] = "ALTER TABLE messages ADD COLUMN message_json TEXT";

constexpr char kUpsertText[] =
    "INSERT INTO messages(id,conversation_id,sender_user_id,seq,text,accepted_at,message_json)\n"
    "             VALUES(?1,?2,?3,?4,?5,?6,?7)\n"
    "             ON CONFLICT(id) DO UPDATE SET text=excluded.text,accepted_at=excluded.accepted_at,"
    "message_json=excluded.message_json";

constexpr char kSelectText[] =
    "SELECT id,conversation_id,sender_user_id,seq,text,accepted_at,message_json FROM messages\n"
    "             WHERE conversation_id=?1 AND seq>?2 ORDER BY seq";
static_assert(sizeof(kSelectText) - 1 == 150);

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int kBusyTimeoutMs = 5000;

DatabaseError sqlite_error(sqlite3* db) { return {sqlite3_extended_errcode(db), sqlite3_errmsg(db)}; }

// A statement prepared for one use and finalised when it goes out of scope.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  ~Statement() { sqlite3_finalize(stmt_); }

  static DbResult<Statement> prepare(sqlite3* db, std::string_view sql) {
    Statement s;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s.stmt_, nullptr) != SQLITE_OK)
      return std::unexpected(sqlite_error(db));
    return s;
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

int bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

DbResult<void> execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(sqlite_error(db));
  return {};
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  int size = sqlite3_column_bytes(stmt, column);
  return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

// Steps a statement that returns no rows to its end and resets it for reuse.
DbResult<void> run_once(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  DbResult<void> result;
  if (rc != SQLITE_DONE) result = std::unexpected(sqlite_error(db));
  sqlite3_reset(stmt);
  return result;
}

DbResult<void> run_upsert(sqlite3* db, sqlite3_stmt* s, const CachedMessage& record) {
  int rc = bind_text(s, 1, record.id);
  if (rc == SQLITE_OK) rc = bind_text(s, 2, record.conversation_id);
  if (rc == SQLITE_OK) rc = bind_text(s, 3, record.sender_user_id);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 4, record.seq);
  if (rc == SQLITE_OK) rc = bind_text(s, 5, record.text);
  if (rc == SQLITE_OK) rc = bind_text(s, 6, record.accepted_at);
  if (rc == SQLITE_OK) rc = record.message_json ? bind_text(s, 7, *record.message_json) : sqlite3_bind_null(s, 7);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db));
  return run_once(db, s);
}

DatabaseError column_type_error(sqlite3_stmt* stmt, int column, const char* expected) {
  const char* name = sqlite3_column_name(stmt, column);
  return {0, "invalid column type " + std::string(type_name(sqlite3_column_type(stmt, column))) + " at index " +
                 std::to_string(column) + " (" + (name ? name : "?") + "): expected " + expected};
}

}  // namespace

const std::string_view kSchemaBatch{kSchemaBatchText, sizeof(kSchemaBatchText) - 1};
const std::string_view kMessageJsonColumnQuery{kMessageJsonColumnQueryText, sizeof(kMessageJsonColumnQueryText) - 1};
const std::string_view kAddMessageJsonColumn{kAddMessageJsonColumnText, sizeof(kAddMessageJsonColumnText) - 1};
const std::string_view kUpsertCachedMessage{kUpsertText, sizeof(kUpsertText) - 1};
const std::string_view kSelectCachedMessages{kSelectText, sizeof(kSelectText) - 1};

DbResult<Connection> open_message_cache(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  // Owned from here on, so every early return below closes it.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    if (!raw) return std::unexpected(DatabaseError{rc, sqlite3_errstr(rc)});
    return std::unexpected(sqlite_error(raw));
  }
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return std::unexpected(sqlite_error(raw));
  if (auto done = execute(raw, kSchemaBatchText); !done) return std::unexpected(done.error());
  // Every write runs on the main thread, and under the write-ahead log a
  // commit at the default level waits for the disk each time. At NORMAL a
  // commit is in the log as soon as it is written, so it outlives a crash of
  // the program; only a power loss can take the last commits, which the
  // service still holds. The disk is still waited for at each checkpoint.
  if (auto done = execute(raw, "PRAGMA synchronous=NORMAL"); !done) return std::unexpected(done.error());

  auto has_column = message_json_column_exists(connection);
  if (!has_column) return std::unexpected(has_column.error());
  if (!*has_column) {
    if (auto done = execute(raw, kAddMessageJsonColumnText); !done) return std::unexpected(done.error());
  }
  return connection;
}

DbResult<bool> message_json_column_exists(Connection& connection) {
  sqlite3* db = connection.get();
  auto stmt = Statement::prepare(db, kMessageJsonColumnQuery);
  if (!stmt) return std::unexpected(stmt.error());
  int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::unexpected(DatabaseError{0, "the message_json column check returned no rows"});
  if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db));
  if (sqlite3_column_type(stmt->get(), 0) != SQLITE_INTEGER)
    return std::unexpected(column_type_error(stmt->get(), 0, "integer"));
  return sqlite3_column_int64(stmt->get(), 0) != 0;
}

DbResult<void> upsert_cached_message(Connection& connection, const CachedMessage& record) {
  sqlite3* db = connection.get();
  auto stmt = Statement::prepare(db, kUpsertCachedMessage);
  if (!stmt) return std::unexpected(stmt.error());
  return run_upsert(db, stmt->get(), record);
}

DbResult<void> upsert_cached_messages(Connection& connection, std::span<const CachedMessage> records) {
  if (records.empty()) return {};
  sqlite3* db = connection.get();
  // Prepared once for this batch and reset per record; nothing is kept
  // between batches.
  auto upsert = Statement::prepare(db, kUpsertCachedMessage);
  if (!upsert) return std::unexpected(upsert.error());

  // Each record its own commit: what was written before a failing record is
  // kept whatever the failure. This is the batch's outcome in every case.
  auto one_by_one = [&]() -> DbResult<void> {
    for (const CachedMessage& record : records) {
      if (auto written = run_upsert(db, upsert->get(), record); !written) return written;
    }
    return {};
  };

  // A commit per record costs some 60 times one commit for the batch (every
  // commit takes the file locks and writes its pages again), and the batch
  // runs on the main thread. So the batch is tried in one transaction first.
  // A record that fails on its own (a constraint) undoes only its own
  // statement, and the records before it are committed. Any failure that takes
  // the transaction with it (a full disk, an I/O error, a busy database, a
  // failed commit) would lose those records, so the whole batch is then written
  // again one record at a time, which keeps every record up to the first one
  // that still fails. Writing a record again is harmless.
  if (!execute(db, "BEGIN IMMEDIATE")) return one_by_one();
  auto abandon = [&]() -> DbResult<void> {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return one_by_one();
  };
  std::optional<DatabaseError> failure;
  for (const CachedMessage& record : records) {
    if (auto written = run_upsert(db, upsert->get(), record); !written) {
      if (sqlite3_get_autocommit(db)) return abandon();
      failure = written.error();
      break;
    }
  }
  if (!execute(db, "COMMIT")) return abandon();
  if (failure) return std::unexpected(*failure);
  return {};
}

DbResult<std::vector<CachedMessage>> select_cached_messages(Connection& connection, std::string_view conversation_id,
                                                            std::int64_t lower_bound) {
  sqlite3* db = connection.get();
  auto stmt = Statement::prepare(db, kSelectCachedMessages);
  if (!stmt) return std::unexpected(stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (bind_text(s, 1, conversation_id) != SQLITE_OK || sqlite3_bind_int64(s, 2, lower_bound) != SQLITE_OK)
    return std::unexpected(sqlite_error(db));
  std::vector<CachedMessage> rows;
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db));
    auto row = map_cached_message_row(s);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
}

DbResult<CachedMessage> map_cached_message_row(sqlite3_stmt* statement) {
  constexpr std::array kTextColumns{0, 1, 2, 4, 5};
  for (int column : kTextColumns) {
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
      return std::unexpected(column_type_error(statement, column, "text"));
  }
  if (sqlite3_column_type(statement, 3) != SQLITE_INTEGER)
    return std::unexpected(column_type_error(statement, 3, "integer"));
  int json_type = sqlite3_column_type(statement, 6);
  if (json_type != SQLITE_TEXT && json_type != SQLITE_NULL)
    return std::unexpected(column_type_error(statement, 6, "text or null"));

  CachedMessage record;
  record.id = column_text(statement, 0);
  record.conversation_id = column_text(statement, 1);
  record.sender_user_id = column_text(statement, 2);
  record.seq = sqlite3_column_int64(statement, 3);
  record.text = column_text(statement, 4);
  record.accepted_at = column_text(statement, 5);
  if (json_type == SQLITE_TEXT) record.message_json = column_text(statement, 6);
  return record;
}

}  // namespace vemora::core
