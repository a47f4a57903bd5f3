#pragma once
// The threads that run worker commands and the work they hand on (the copy of
// a save), owned in one place so the program can wait for them before it ends:
// a thread still running at exit would touch an application that is gone.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemora {

// Managed state, registered at start-up.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { close(); }

  // Runs `job` on a thread of its own. The error text when the thread cannot
  // be made or the program is ending; `job` has not run then.
  std::expected<void, std::string> start(std::function<void()> job);

  // Refuses new jobs and waits until the running ones have ended. Called on
  // the way out; a second call returns at once.
  void close();

  // Jobs started and not yet ended.
  std::size_t running() const;

 private:
  // Joins threads whose jobs have ended (their objects are moved out under
  // the lock and joined outside it).
  void reap();

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::thread> running_;
  std::vector<std::thread> ended_;
};

// Test seam: makes the next `count` thread starts fail as if the system had
// no thread to give.
void fail_next_worker_starts(int count);

}  // namespace vemora
