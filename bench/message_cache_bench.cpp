// Cost of writing a batch of messages through the cache_messages body, beside
// the same rows inserted raw: one transaction, one prepared statement.
// Also shows the same batch as separate upsert_cached_message calls, each
// preparing its statement anew.
//
//   cmake --build build --target bench_message_cache && ./build/bench/bench_message_cache
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "message_cache/cache_commands.h"
#include "message_cache/database.h"

namespace {

namespace fs = std::filesystem;
using vemora::core::CachedMessage;
using Clock = std::chrono::steady_clock;

// Shared by every make_batch call, including the warm-ups, so no batch ever reuses a message id or
// seq.
std::int64_t next_seq = 1;

std::vector<CachedMessage> make_batch(std::size_t n) {
  std::vector<CachedMessage> batch;
  batch.reserve(n);
  for (std::size_t i = 0; i < n; ++i, ++next_seq) {
    std::string id = "msg-" + std::to_string(next_seq);
    // The first call with n = 1 yields id "msg-1", seq 1, and message_json
    // {"id":"msg-1","kind":"text",...}.
    batch.push_back({id, "conversation-1", "user-1", next_seq, "a message of ordinary length, about sixty bytes long",
                     "2024-05-01T10:00:00.000Z",
                     R"({"id":")" + id + R"(","kind":"text","files":[],"recalled":false,"quote":null})"});
  }
  return batch;
}

// Prints the error and ends the whole program with status 1, so callers always get an open
// connection.
vemora::core::Connection open_or_die(const fs::path& path) {
  auto connection = vemora::core::open_message_cache(path);
  if (!connection) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), connection.error().message.c_str());
    std::exit(1);
  }
  return std::move(*connection);
}

// Most calls expect SQLITE_OK; sqlite3_step passes SQLITE_DONE, the only success code for a
// statement that returns no rows.
void check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  if (rc != expected) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

void insert_raw(sqlite3* db, const std::vector<CachedMessage>& batch) {
  // One transaction and one statement prepared once for the whole batch. This is the baseline the
  // body is measured against.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* stmt = nullptr;
  const auto& sql = vemora::core::kUpsertCachedMessage;
  check(sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr), db);
  for (const CachedMessage& m : batch) {
    // SQLITE_STATIC makes SQLite use the strings without copying them. That holds because batch
    // outlives each step. Bind positions 1 to 7 must follow the parameter order of
    // kUpsertCachedMessage.
    sqlite3_bind_text(stmt, 1, m.id.data(), static_cast<int>(m.id.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, m.conversation_id.data(), static_cast<int>(m.conversation_id.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, m.sender_user_id.data(), static_cast<int>(m.sender_user_id.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 4, m.seq);
    sqlite3_bind_text(stmt, 5, m.text.data(), static_cast<int>(m.text.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 6, m.accepted_at.data(), static_cast<int>(m.accepted_at.size()), SQLITE_STATIC);
    // Dereferences message_json, so every row needs a value there; make_batch always sets one.
    sqlite3_bind_text(stmt, 7, m.message_json->data(), static_cast<int>(m.message_json->size()), SQLITE_STATIC);
    check(sqlite3_step(stmt), db, SQLITE_DONE);
    // The reset lets the same prepared statement run again for the next row.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

using Writer = std::function<void(const std::vector<CachedMessage>&)>;

// The batch is built before the clock starts, so only the write itself is timed.
double time_us(std::size_t n, const Writer& write) {
  auto batch = make_batch(n);
  auto start = Clock::now();
  write(batch);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Median wall times of `runs` rounds, each writing one fresh batch of n with
// every writer in turn, so a slow moment of the disk hits them alike.
std::vector<double> median_us(std::size_t n, int runs, const std::vector<Writer>& writers) {
  // times[w] collects writer w's samples across all rounds.
  std::vector<std::vector<double>> times(writers.size());
  for (int r = 0; r < runs; ++r) {
    for (std::size_t w = 0; w < writers.size(); ++w) times[w].push_back(time_us(n, writers[w]));
  }
  std::vector<double> medians;
  for (auto& t : times) medians.push_back(median(std::move(t)));
  return medians;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "bench-message-cache-XXXXXX").string();
  fs::path dir = mkdtemp(pattern.data());

  // Each writer gets its own database file, so none of them sees or grows the others' tables.
  vemora::MessageCache cache(open_or_die(dir / "body.sqlite3"));
  auto raw = open_or_die(dir / "raw.sqlite3");
  auto per_record = open_or_die(dir / "per-record.sqlite3");

  std::printf("%8s %14s %14s %8s %18s\n", "records", "body (us)", "raw (us)", "ratio", "commit each (us)");
  bool goal_met = true;
  for (std::size_t n : {1, 50, 500}) {
    // 500-record rounds are slower, so they use fewer runs; the median still needs an odd count to
    // pick one middle sample.
    const int runs = n == 500 ? 31 : 101;
    // One warm-up round each, so file growth and page cache do not count.
    for (int warm = 0; warm < 2; ++warm) {
      // The warm-up batches also draw from next_seq, so the timed rows that follow are still new
      // ones.
      vemora::cache_messages(cache, make_batch(n));
      insert_raw(raw.get(), make_batch(n));
    }
    Writer body_writer = [&](const std::vector<CachedMessage>& batch) {
      auto answer = vemora::cache_messages(cache, batch);
      if (!answer) {
        std::fprintf(stderr, "cache_messages: %s\n", answer.error().c_str());
        std::exit(1);
      }
    };
    Writer raw_writer = [&](const std::vector<CachedMessage>& batch) { insert_raw(raw.get(), batch); };
    Writer each_writer = [&](const std::vector<CachedMessage>& batch) {
      for (const auto& m : batch) {
        if (!vemora::core::upsert_cached_message(per_record, m)) std::exit(1);
      }
    };
    // Body and raw alternate within each round. The per-record writer is timed separately with
    // fewer runs (3 at 500 records, 11 otherwise) because each call prepares its own statement.
    auto medians = median_us(n, runs, {body_writer, raw_writer});
    double body = medians[0];
    double plain = medians[1];
    double each = median_us(n, n == 500 ? 3 : 11, {each_writer})[0];
    double ratio = body / plain;
    // The goal is judged only at 500 records. A body of 1200 us against a raw 1000 us gives 1.2,
    // which meets it; 1300 us gives 1.3, which does not.
    if (n == 500 && ratio > 1.25) goal_met = false;
    std::printf("%8zu %14.1f %14.1f %7.2fx %18.1f\n", n, body, plain, ratio, each);
  }
  std::printf("goal: 500 records through the body within 1.25x the raw one-transaction insert: %s\n",
              goal_met ? "met" : "NOT met");
  fs::remove_all(dir);
  return 0;
}
