/*
 * Records the first thread to call remember_main_thread as the main thread and reports whether a
 * caller is on it. Closures are handed to the default GLib main context as idle sources that run
 * once and are then deleted by the source's destroy notify.
 */
#include "base/main_thread.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace shell {
namespace {
std::atomic<bool> g_known{false};
std::thread::id g_main;
std::once_flag g_once;
}  // namespace

void remember_main_thread() {
  std::call_once(g_once, [] {
    g_main = std::this_thread::get_id();
    g_known = true;
  });
}

// False until remember_main_thread has run, so before then every thread counts as off the main
// thread and post_to_main always queues.
bool on_main_thread() { return g_known && std::this_thread::get_id() == g_main; }

void post_to_main_loop(std::function<void()> task, int priority) {
  // An idle source rather than g_main_context_invoke, which could run the
  // task right here.
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        auto& run = *static_cast<std::function<void()>*>(data);
        if (run) run();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Status post_to_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return {};
  }
  post_to_main_loop(std::move(task));
  return {};
}

}  // namespace shell
