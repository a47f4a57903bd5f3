#include "base/main_thread.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <glib.h>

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

bool on_main_thread() { return g_known && std::this_thread::get_id() == g_main; }

Status post_to_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return {};
  }
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return {};
}

}  // namespace shell
