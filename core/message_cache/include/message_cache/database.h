#pragma once
// The message cache database: one SQLite file of conversation messages.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "message_cache/cached_message.h"

namespace vemora::core {

// A failure of the database. `message` is the display text: for a failure
// SQLite reports, SQLite's own message; `code` is then its extended result
// code, and 0 for failures found by this library.
struct DatabaseError {
  int code = 0;
  std::string message;

  bool operator==(const DatabaseError&) const = default;
};

template <class T>
using DbResult = std::expected<T, DatabaseError>;

// The one open connection. Opened without SQLite's own mutex: whoever holds
// it serialises its use.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* get() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// Table and index, run statement by statement at every open.
extern const std::string_view kSchemaBatch;
extern const std::string_view kMessageJsonColumnQuery;
extern const std::string_view kAddMessageJsonColumn;
extern const std::string_view kUpsertCachedMessage;
extern const std::string_view kSelectCachedMessages;

// Opens or creates the database at `path`, creates the schema and adds the
// `message_json` column when it is missing. Any failure closes the connection
// and is returned as it is; nothing is retried or repaired. A commit is kept
// through a crash of the program but does not wait for the disk, so a power
// loss can take the last ones back.
DbResult<Connection> open_message_cache(const std::filesystem::path& path);

// True when the table `messages` has the column `message_json`.
DbResult<bool> message_json_column_exists(Connection& connection);

// Inserts `record`, or for an id already present updates only its text,
// acceptance time and message JSON.
DbResult<void> upsert_cached_message(Connection& connection, const CachedMessage& record);

// Writes `records` in order. The first record that fails stops the batch and
// its error is returned; the records before it stay stored, whatever the
// failure (a constraint, a full disk, an I/O error), and the later ones are not
// written. Done in one transaction while nothing fails, for speed, and record
// by record, each its own commit, once something does.
DbResult<void> upsert_cached_messages(Connection& connection, std::span<const CachedMessage> records);

// The messages of `conversation_id` with a seq above `lower_bound`, ascending.
DbResult<std::vector<CachedMessage>> select_cached_messages(Connection& connection, std::string_view conversation_id,
                                                            std::int64_t lower_bound);

// Reads the current row of `statement` (columns in the select's order).
DbResult<CachedMessage> map_cached_message_row(sqlite3_stmt* statement);

}  // namespace vemora::core
