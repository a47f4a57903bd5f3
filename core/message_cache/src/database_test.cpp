/*
 * Tests of the message cache database. Each test makes its own temporary folder, opens the cache
 * through open_message_cache, and checks the outcome through a separate read-only connection
 * (query), so only committed data counts. exec_raw writes through a plain connection, to set up
 * old schemas and rows of a type the library never writes. SyncCountingVfs sits under one
 * connection, opened by URI, and counts the waits for the disk. Table-driven tests run each case
 * under SCOPED_TRACE with a fresh folder, so no case sees another's rows.
 */
#include "message_cache/database.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vemora::core {
namespace {

namespace fs = std::filesystem;

// A unique folder per test; removing it recursively at destruction also takes the database's -wal
// and -shm files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "message-cache-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, hence the writable buffer from pattern.data() rather
    // than a temporary string.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sender and acceptance time are fixed, so every expected row below repeats "user-1" and the same
// time; the text defaults to "hello" and the JSON to absent, which reads back as "<null>".
CachedMessage message(std::string id, std::string conversation, std::int64_t seq, std::string text = "hello",
                      std::optional<std::string> json = std::nullopt) {
  return {std::move(id),   std::move(conversation), "user-1",       seq,
          std::move(text), "2024-05-01T10:00:00Z",  std::move(json)};
}

// Runs one query on a separate plain connection, so only committed data is seen.
std::vector<std::vector<std::string>> query(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  // Read-only and without CREATE, so the file must already exist, and this connection can neither
  // write nor see an open transaction of another connection.
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      auto* text = sqlite3_column_text(stmt, i);
      // sqlite3_column_text renders integers as text, so seq 1 reads "1", and a NULL gives a null
      // pointer, shown as the marker "<null>".
      row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Opened read-write beside the library's connection; under the write-ahead log the library's
// connection sees these rows at its next read. ASSERT_EQ in a void function only returns from this
// helper.
void exec_raw(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Binary and whole, so a damaged file can be compared byte for byte with what was written.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// coalesce gives a NULL message_json the same "<null>" marker as query. Ordering by rowid gives
// first-insertion order, since an update in place keeps the row's rowid.
const char* kRowsQuery =
    "SELECT id,conversation_id,sender_user_id,seq,text,accepted_at,coalesce(message_json,'<null>') "
    "FROM messages ORDER BY rowid";

// A file system layer over the default one that counts the waits for the disk
// (xSync), on any file of any connection opened through it.
class SyncCountingVfs {
 public:
  static constexpr const char* kName = "sync-counting";

  // Copies the default file system, renames it, and widens szOsFile so each file buffer holds a
  // File followed by the default file's own state. Only xOpen is replaced. Registering with 0
  // leaves the default unchanged, so only a connection naming this one in its URI goes through it.
  // It must be declared before that connection, so it is unregistered only after the connection
  // closes.
  SyncCountingVfs() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = kName;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &SyncCountingVfs::open;
    sqlite3_vfs_register(&vfs_, 0);
  }
  ~SyncCountingVfs() { sqlite3_vfs_unregister(&vfs_); }
  int syncs() const { return syncs_; }

 private:
  // base comes first so SQLite's sqlite3_file pointer can be cast to File; the default file's
  // state lies directly after it in the same buffer, which real() reaches as this + 1.
  struct File {
    sqlite3_file base;
    int* syncs;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* as(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* real(sqlite3_file* f) { return as(f)->real(); }

  // pMethods stays null until the default open has given the real file its methods, so when that
  // open fails SQLite finds no methods to call on the wrapper; once it succeeds the forwarding
  // table is installed.
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* self = static_cast<SyncCountingVfs*>(vfs->pAppData);
    File* f = as(file);
    f->base.pMethods = nullptr;
    f->syncs = &self->syncs_;
    int rc = self->base_->xOpen(self->base_, name, f->real(), flags, out_flags);
    if (f->real()->pMethods) f->base.pMethods = &kMethods;
    return rc;
  }

  // Version 3 carries the shared-memory methods the write-ahead log needs and the fetch methods of
  // memory mapping. Every entry forwards to the real file; only xSync is counted. The lambdas
  // capture nothing, so they convert to the function pointers the table holds.
  static constexpr sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
      [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); },
      [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        return real(f)->pMethods->xWrite(real(f), b, n, o);
      },
      [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
      [](sqlite3_file* f, int flags) {
        // Counts the syncs of every file opened through this layer, the database and its log
        // alike, into the one counter of the file system object.
        ++*as(f)->syncs;
        return real(f)->pMethods->xSync(real(f), flags);
      },
      [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
      [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
      [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
      [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
      [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
      [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
      [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
      [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
      },
      [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
      [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
      [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) { return real(f)->pMethods->xFetch(real(f), o, n, out); },
      [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); },
  };

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  int syncs_ = 0;
};

TEST(OpenMessageCache, CreatesTheTableIndexAndConnectionSettings) {
  TempDir dir;
  fs::path path = dir.path() / "messages.sqlite3";
  auto connection = open_message_cache(path);
  ASSERT_TRUE(connection) << connection.error().message;

  // message_json comes last because open_message_cache adds it with ALTER after the CREATE has
  // run. id shows notnull 0 because its declaration has no NOT NULL.
  auto columns = query(path, "SELECT name,type,\"notnull\",pk FROM pragma_table_info('messages') ORDER BY cid");
  std::vector<std::vector<std::string>> expected{{"id", "TEXT", "0", "1"},
                                                 {"conversation_id", "TEXT", "1", "0"},
                                                 {"sender_user_id", "TEXT", "1", "0"},
                                                 {"seq", "INTEGER", "1", "0"},
                                                 {"text", "TEXT", "1", "0"},
                                                 {"accepted_at", "TEXT", "1", "0"},
                                                 {"message_json", "TEXT", "0", "0"}};
  EXPECT_EQ(columns, expected);
  // The automatic indexes of PRIMARY KEY and UNIQUE have NULL sql, so this leaves only the index
  // the schema creates.
  EXPECT_EQ(
      query(path, "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='messages' AND sql IS NOT NULL"),
      (std::vector<std::vector<std::string>>{{"messages_conversation_seq"}}));
  // The journal mode is stored in the file, so the separate connection reads "wal" too.
  EXPECT_EQ(query(path, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));

  sqlite3* db = connection->get();
  // sqlite3_db_mutex answers null for a connection opened with SQLITE_OPEN_NOMUTEX.
  EXPECT_EQ(sqlite3_db_mutex(db), nullptr) << "opened without SQLite's per-connection mutex";
  sqlite3_stmt* stmt = nullptr;
  // The busy timeout belongs to the connection and is not stored in the file, so it is read on the
  // library's own connection and not through query.
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA busy_timeout", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 5000);
  sqlite3_finalize(stmt);
  EXPECT_EQ(message_json_column_exists(*connection), DbResult<bool>(true));
}

TEST(OpenMessageCache, AcceptsUriFileNames) {
  TempDir dir;
  fs::path path = dir.path() / "messages.sqlite3";
  // Read as a URI because kOpenFlags includes SQLITE_OPEN_URI; the file is created at the plain
  // path, without the prefix and the query parameter.
  auto connection = open_message_cache("file:" + path.string() + "?cache=private");
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_TRUE(fs::exists(path));
}

TEST(OpenMessageCache, AddsMessageJsonToAnOlderDatabaseOnce) {
  TempDir dir;
  fs::path path = dir.path() / "messages.sqlite3";
  // The table as it was before message_json, with one row; the first open must add the column and
  // leave that row with NULL.
  exec_raw(path,
           "CREATE TABLE messages(id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, sender_user_id TEXT NOT NULL,"
           " seq INTEGER NOT NULL, text TEXT NOT NULL, accepted_at TEXT NOT NULL, UNIQUE(conversation_id,seq));"
           "INSERT INTO messages VALUES('m1','c1','u1',1,'old','t1');");

  {
    auto connection = open_message_cache(path);
    ASSERT_TRUE(connection) << connection.error().message;
    EXPECT_EQ(message_json_column_exists(*connection), DbResult<bool>(true));
  }
  EXPECT_EQ(query(path, kRowsQuery),
            (std::vector<std::vector<std::string>>{{"m1", "c1", "u1", "1", "old", "t1", "<null>"}}));
  auto schema_after_first = query(path, "SELECT type,name,sql FROM sqlite_master ORDER BY name");
  // schema_version rises with every schema change, so the same value after a second open shows it
  // ran no ALTER and changed no CREATE text.
  auto version_after_first = query(path, "PRAGMA schema_version");

  {
    auto again = open_message_cache(path);
    ASSERT_TRUE(again) << again.error().message;
  }
  EXPECT_EQ(query(path, "SELECT type,name,sql FROM sqlite_master ORDER BY name"), schema_after_first);
  EXPECT_EQ(query(path, "PRAGMA schema_version"), version_after_first);
  EXPECT_EQ(query(path, "SELECT count(*) FROM pragma_table_info('messages') WHERE name='message_json'"),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(OpenMessageCache, FailsWithoutTouchingADamagedOrUnreachableFile) {
  struct Case {
    const char* name;
    std::string content;  // written to the file; empty: no file, and the folder is missing
    const char* message;
    int code;
  };
  std::string garbage = "this is not a database file\n";
  garbage.resize(8192, 'x');
  // The 16 bytes of the file header's opening string, its NUL kept by giving the length, then 4080
  // bytes of 0x7f, so the file begins like a database but the rest does not read; garbage above is
  // 8192 bytes, its text padded with 'x'.
  std::string bad_header = std::string("SQLite format 3\0", 16) + std::string(4080, '\x7f');
  const Case cases[] = {
      {"garbage", garbage, "file is not a database", SQLITE_NOTADB},
      {"damaged header", bad_header, "file is not a database", SQLITE_NOTADB},
      {"missing folder", "", "unable to open database file", SQLITE_CANTOPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An empty content selects the missing-folder case: "absent" is never created, and SQLite does
    // not create folders.
    fs::path path = c.content.empty() ? dir.path() / "absent" / "messages.sqlite3" : dir.path() / "messages.sqlite3";
    if (!c.content.empty()) std::ofstream(path, std::ios::binary) << c.content;

    auto connection = open_message_cache(path);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().message, c.message);
    // Extended result codes are on, so the code carries the extended value; the low byte is the
    // primary code the case lists.
    EXPECT_EQ(connection.error().code & 0xff, c.code);
    if (!c.content.empty()) {
      // The failed open must neither write to the file nor leave a log beside it.
      EXPECT_EQ(file_bytes(path), c.content) << "the file was changed";
      EXPECT_FALSE(fs::exists(dir.path() / "messages.sqlite3-wal"));
    }
  }
}

// The writes run on the main thread: a commit must not wait for the disk.
TEST(UpsertCachedMessages, ACommitDoesNotWaitForTheDisk) {
  TempDir dir;
  fs::path path = dir.path() / "messages.sqlite3";
  SyncCountingVfs vfs;
  // The URI names the counting layer, so only this connection's files are counted.
  auto connection = open_message_cache("file:" + path.string() + "?vfs=" + SyncCountingVfs::kName);
  ASSERT_TRUE(connection) << connection.error().message;
  // The first write starts the log, whose header is written once.
  ASSERT_TRUE(upsert_cached_messages(*connection, std::vector{message("m0", "c1", 0)}));

  int before = vfs.syncs();
  // Each turn makes two commits, one through the batch path (BEGIN IMMEDIATE and COMMIT) and one
  // through the single upsert: 40 in all, and with m0 41 rows.
  for (int i = 1; i <= 20; ++i) {
    std::vector batch{message("m" + std::to_string(i), "c1", i)};
    ASSERT_TRUE(upsert_cached_messages(*connection, batch));
    ASSERT_TRUE(upsert_cached_message(*connection, message("s" + std::to_string(i), "c2", i)));
  }
  EXPECT_EQ(vfs.syncs() - before, 0) << "waits for the disk over 40 commits";
  EXPECT_EQ(query(path, "SELECT count(*) FROM messages"), (std::vector<std::vector<std::string>>{{"41"}}));
}

// What a program that ended without closing the cache left on disk (the
// database and its log, as the system holds them) opens with every commit.
TEST(UpsertCachedMessages, CommitsOutliveAProgramThatNeverClosedTheCache) {
  TempDir dir;
  fs::path path = dir.path() / "messages.sqlite3";
  fs::path copy = dir.path() / "copy";
  fs::create_directory(copy);
  auto connection = open_message_cache(path);
  ASSERT_TRUE(connection) << connection.error().message;
  ASSERT_TRUE(
      upsert_cached_messages(*connection, std::vector{message("m1", "c1", 1, "first"), message("m2", "c1", 2)}));
  ASSERT_TRUE(upsert_cached_message(*connection, message("m1", "c1", 1, "edited", "{\"e\":1}")));
  ASSERT_TRUE(fs::exists(path.string() + "-wal"));
  // Copied while the connection is still open: the commits are in the log only.
  for (const char* suffix : {"", "-wal"})
    fs::copy_file(path.string() + suffix, (copy / "messages.sqlite3").string() + suffix);

  auto reopened = open_message_cache(copy / "messages.sqlite3");
  ASSERT_TRUE(reopened) << reopened.error().message;
  auto rows = select_cached_messages(*reopened, "c1", 0);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  // m1 was first written by the batch and then updated by the single upsert, so the later text and
  // JSON must be read from the log.
  EXPECT_EQ((*rows)[0].text, "edited");
  EXPECT_EQ((*rows)[0].message_json, std::optional<std::string>("{\"e\":1}"));
  EXPECT_EQ((*rows)[1].id, "m2");
}

// A cache written by an earlier version (log mode, waiting for the disk at
// every commit, its log not yet checkpointed) opens with what it held and
// takes new writes that are read back after it is closed and opened again.
TEST(OpenMessageCache, OpensACacheAnEarlierVersionLeftWithItsLog) {
  TempDir dir;
  fs::path path = dir.path() / "messages.sqlite3";
  fs::path copy = dir.path() / "copy";
  fs::create_directory(copy);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Made through a plain connection: write-ahead log with synchronous FULL, the message_json
    // column already present, and one row, so the cache's open must not add the column again.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                           "CREATE TABLE messages(id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL,"
                           " sender_user_id TEXT NOT NULL, seq INTEGER NOT NULL, text TEXT NOT NULL,"
                           " accepted_at TEXT NOT NULL, UNIQUE(conversation_id,seq));"
                           "ALTER TABLE messages ADD COLUMN message_json TEXT;"
                           "INSERT INTO messages VALUES('m1','c1','u1',1,'old','t1','{}');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const char* suffix : {"", "-wal"})
      fs::copy_file(path.string() + suffix, (copy / "messages.sqlite3").string() + suffix);
    // Closed only after the copy: closing the last connection checkpoints the log into the
    // database, and the copy must hold an unmerged one.
    sqlite3_close(db);
  }
  fs::path old = copy / "messages.sqlite3";
  {
    auto connection = open_message_cache(old);
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_TRUE(upsert_cached_message(*connection, message("m2", "c1", 2, "new")));
  }
  auto connection = open_message_cache(old);
  ASSERT_TRUE(connection) << connection.error().message;
  auto rows = select_cached_messages(*connection, "c1", 0);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].text, "old");
  EXPECT_EQ((*rows)[0].message_json, std::optional<std::string>("{}"));
  EXPECT_EQ((*rows)[1].text, "new");
}

TEST(UpsertCachedMessages, BatchCases) {
  struct Case {
    const char* name;
    std::vector<std::vector<CachedMessage>> batches;  // written in turn
    std::string last_error;                           // of the last batch; empty: success
    std::vector<std::vector<std::string>> rows;       // committed rows afterwards, in insertion order
  };
  // Only the last batch's result is checked. For the clash, m3 takes (c1, 1) from m1: the
  // constraint undoes only m3's statement inside the transaction, the loop stops, and COMMIT keeps
  // m1 and m2 while m4 is never written. A re-sent id, in a later batch or the same one, is an
  // update, so conversation, sender and seq keep their first values and the later copy's text,
  // time and JSON (absent becomes NULL) win.
  const Case cases[] = {
      {"empty list writes nothing", {{}}, "", {}},
      {"a re-sent message changes only text, acceptance time and message JSON",
       {{message("m1", "c1", 1, "first", "{\"a\":1}")},
        {{"m1", "c2", "user-9", 7, "edited", "2024-05-02T00:00:00Z", std::nullopt}}},
       "",
       {{"m1", "c1", "user-1", "1", "edited", "2024-05-02T00:00:00Z", "<null>"}}},
      {"a new id on a taken (conversation, seq) stops the batch there",
       {{message("m1", "c1", 1), message("m2", "c1", 2), message("m3", "c1", 1), message("m4", "c1", 4)}},
       "UNIQUE constraint failed: messages.conversation_id, messages.seq",
       {{"m1", "c1", "user-1", "1", "hello", "2024-05-01T10:00:00Z", "<null>"},
        {"m2", "c1", "user-1", "2", "hello", "2024-05-01T10:00:00Z", "<null>"}}},
      {"one message twice in a batch leaves one row with the later copy",
       {{message("m1", "c1", 1, "first"), message("m1", "c1", 1, "recalled", "{\"recalled\":true}")}},
       "",
       {{"m1", "c1", "user-1", "1", "recalled", "2024-05-01T10:00:00Z", "{\"recalled\":true}"}}},
      {"the same seq in another conversation is a different message",
       {{message("m1", "c1", 1), message("m2", "c2", 1)}},
       "",
       {{"m1", "c1", "user-1", "1", "hello", "2024-05-01T10:00:00Z", "<null>"},
        {"m2", "c2", "user-1", "1", "hello", "2024-05-01T10:00:00Z", "<null>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir.path() / "messages.sqlite3";
    auto connection = open_message_cache(path);
    ASSERT_TRUE(connection) << connection.error().message;
    DbResult<void> last;
    for (const auto& batch : c.batches) last = upsert_cached_messages(*connection, batch);
    if (c.last_error.empty()) {
      EXPECT_TRUE(last) << last.error().message;
    } else {
      ASSERT_FALSE(last);
      EXPECT_EQ(last.error().message, c.last_error);
      // SQLITE_CONSTRAINT_UNIQUE is an extended code; it is reported only because the connection
      // is opened with SQLITE_OPEN_EXRESCODE.
      EXPECT_EQ(last.error().code, SQLITE_CONSTRAINT_UNIQUE) << "extended result codes are on";
    }
    EXPECT_EQ(query(path, kRowsQuery), c.rows);
    // A transaction left open after a failure would hold later writes uncommitted and the write
    // lock with them.
    EXPECT_TRUE(sqlite3_get_autocommit(connection->get())) << "no transaction left open";
  }
}

TEST(UpsertCachedMessages, TheConnectionStaysUsableAfterAFailedBatch) {
  TempDir dir;
  fs::path path = dir.path() / "messages.sqlite3";
  auto connection = open_message_cache(path);
  ASSERT_TRUE(connection);
  // m2 clashes with m1 on (c1, 1); m1 is committed and the batch fails.
  std::vector<CachedMessage> first{message("m1", "c1", 1), message("m2", "c1", 1)};
  ASSERT_FALSE(upsert_cached_messages(*connection, first));
  // The page sends the whole batch again after fixing it.
  std::vector<CachedMessage> again{message("m1", "c1", 1, "new"), message("m2", "c1", 2)};
  // The connection takes a new batch: m1 is updated to "new" and m2 is inserted at seq 2.
  ASSERT_TRUE(upsert_cached_messages(*connection, again));
  EXPECT_EQ(query(path, "SELECT id,seq,text FROM messages ORDER BY seq"),
            (std::vector<std::vector<std::string>>{{"m1", "1", "new"}, {"m2", "2", "hello"}}));
}

TEST(UpsertCachedMessage, OneRecordIsItsOwnWrite) {
  TempDir dir;
  fs::path path = dir.path() / "messages.sqlite3";
  auto connection = open_message_cache(path);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(upsert_cached_message(*connection, message("m1", "c1", 5)));
  // Without a transaction of its own, the failing statement is undone alone and m1 stays stored.
  auto clash = upsert_cached_message(*connection, message("m2", "c1", 5));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message, "UNIQUE constraint failed: messages.conversation_id, messages.seq");
  EXPECT_EQ(query(path, "SELECT id FROM messages"), (std::vector<std::vector<std::string>>{{"m1"}}));
}

TEST(SelectCachedMessages, ReturnsOneConversationAboveTheBoundInSeqOrder) {
  TempDir dir;
  fs::path path = dir.path() / "messages.sqlite3";
  auto connection = open_message_cache(path);
  ASSERT_TRUE(connection);
  // The batch mixes a negative seq, seq 0, another conversation, and a text with an embedded NUL
  // followed by UTF-8 bytes, which round-trips because the text is bound by length and read by
  // byte count.
  std::vector<CachedMessage> batch{message("m30", "c1", 30, "x", "{\"k\":true}"),
                                   message("m-2", "c1", -2),
                                   message("m2", "c1", 2, std::string("a\0b", 3) + "\xe4\xbd\xa0"),
                                   message("m0", "c1", 0),
                                   message("o1", "c2", 1),
                                   message("m9", "c1", 9)};
  ASSERT_TRUE(upsert_cached_messages(*connection, batch));

  auto rows = select_cached_messages(*connection, "c1", 0);
  ASSERT_TRUE(rows) << rows.error().message;
  // The bound is exclusive, so seq 0 is left out and -2 is below it; the remaining c1 rows come in
  // seq order 2, 9, 30, not in insertion order.
  std::vector<CachedMessage> expected{batch[2], batch[5], batch[0]};
  EXPECT_EQ(*rows, expected);

  auto with_negative = select_cached_messages(*connection, "c1", -10);
  ASSERT_TRUE(with_negative);
  // Above -10 every c1 row qualifies: seqs -2, 0, 2, 9 and 30, five rows.
  EXPECT_EQ(with_negative->size(), 5u);

  auto none = select_cached_messages(*connection, "nobody", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SelectCachedMessages, AColumnOfAnotherTypeFailsTheWholeRead) {
  struct Case {
    const char* name;
    // Inserted through exec_raw: the text 'x' cannot be converted to an integer, so it stays text
    // in the INTEGER column, and a blob keeps its type in any column.
    const char* bad_row;  // the row with seq 5 (or seq 'x')
    const char* message;
  };
  const Case cases[] = {
      {"seq holding text", "('bad','c1','u1','x','t','a',NULL)",
       "invalid column type text at index 3 (seq): expected integer"},
      {"text holding a blob", "('bad','c1','u1',5,X'00','a',NULL)",
       "invalid column type blob at index 4 (text): expected text"},
      {"message_json holding a blob", "('bad','c1','u1',5,'t','a',X'7b7d')",
       "invalid column type blob at index 6 (message_json): expected text or null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir.path() / "messages.sqlite3";
    auto connection = open_message_cache(path);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(upsert_cached_message(*connection, message("good", "c1", 1)));
    exec_raw(path, std::string("INSERT INTO messages VALUES") + c.bad_row);
    // The good row reads first, but the bad row's error fails the whole read, and the rows already
    // read are not returned.
    auto rows = select_cached_messages(*connection, "c1", 0);
    ASSERT_FALSE(rows);
    // The message names the stored type, the column index and the column name, and what was
    // expected.
    EXPECT_EQ(rows.error().message, c.message);
  }
}

}  // namespace
}  // namespace vemora::core
