#include "bridge/workers.h"

#include <atomic>
#include <system_error>

namespace vemora {
namespace {

std::atomic<int> failing_starts{0};

}  // namespace

void fail_next_worker_starts(int count) { failing_starts = count; }

std::expected<void, std::string> Workers::start(std::function<void()> job) {
  reap();
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(std::string("the program is ending; no new work is started"));
  const std::uint64_t id = next_id_++;
  try {
    if (failing_starts > 0 && failing_starts.fetch_sub(1) > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    // The lock is held until the thread is filed, so it cannot file itself as
    // ended before it was filed as running.
    running_.emplace(id, std::thread([this, id, job = std::move(job)] {
                       try {
                         job();
                       } catch (...) {
                         // A job answers its own failures; nothing may escape a thread.
                       }
                       std::lock_guard done(mutex_);
                       auto it = running_.find(id);
                       if (it == running_.end()) return;  // close() has it and joins it
                       ended_.push_back(std::move(it->second));
                       running_.erase(it);
                     }));
  } catch (const std::system_error& error) {
    return std::unexpected("no thread could be started for the work: " + error.code().message());
  }
  return {};
}

void Workers::reap() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (auto& thread : ended) thread.join();
}

void Workers::close() {
  std::vector<std::thread> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, thread] : running_) all.push_back(std::move(thread));
    running_.clear();
    for (auto& thread : ended_) all.push_back(std::move(thread));
    ended_.clear();
  }
  for (auto& thread : all) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
      thread.join();
    else if (thread.joinable())
      thread.detach();
  }
}

std::size_t Workers::running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

}  // namespace vemora
