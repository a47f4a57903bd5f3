/*
 * Runs helper processes while this process keeps serving its clipboard. run_capturing spawns a
 * command with stdout piped and collects that output asynchronously, calling spin_until so the
 * default main context keeps dispatching and the clipboard owner can answer the child. If the
 * child runs too long it is force-exited, and exit details are read only once GLib has seen it
 * end. Background starts a long-running process that is killed and reaped on stop() or when it is
 * destroyed.
 */
#pragma once
// Other processes for the real-host tests, run while the main loop keeps
// serving (the clipboard owner must answer their requests).
#include <gio/gio.h>

#include <string>
#include <vector>

#include "files_host_app.h"

namespace vemora::host {

// exited stays false and status stays -1 unless the child exits normally; out holds either the
// child's stdout or the spawn error message.
struct Output {
  bool exited = false;
  int status = -1;
  std::string out;
};

inline Output run_capturing(const std::vector<std::string>& argv, double seconds = 10) {
  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  // Only stdout is piped, so the child's stderr goes to this process's stderr.
  GSubprocess* proc = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  Output result;
  if (!proc) {
    result.out = error ? error->message : "spawn failed";
    g_clear_error(&error);
    return result;
  }
  // The async callback writes into this stack object, and the function waits on its done flag
  // before moving on.
  struct State {
    bool done = false;
    GBytes* out = nullptr;
  } state;
  g_subprocess_communicate_async(
      proc, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer p) {
        auto* s = static_cast<State*>(p);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &s->out, nullptr, nullptr);
        s->done = true;
      },
      &state);
  // After the timeout the child is killed, and the function gives it up to 5 more seconds for the
  // collected output to arrive.
  if (!spin_until([&] { return state.done; }, seconds)) {
    g_subprocess_force_exit(proc);
    spin_until([&] { return state.done; }, 5);
  }
  if (state.out) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(state.out, &size));
    result.out.assign(data, size);
    g_bytes_unref(state.out);
  }
  // This waits up to 5 seconds for GLib to record a normal exit or a signal before the status is
  // read.
  spin_until([&] { return g_subprocess_get_if_exited(proc) || g_subprocess_get_if_signaled(proc); }, 5);
  result.exited = g_subprocess_get_if_exited(proc);
  if (result.exited) result.status = g_subprocess_get_exit_status(proc);
  g_object_unref(proc);
  return result;
}

// A process left running in the background until stop().
class Background {
 public:
  // Spawn errors are discarded; started() reports whether the process exists.
  explicit Background(const std::vector<std::string>& argv, GSubprocessFlags flags = G_SUBPROCESS_FLAGS_NONE) {
    std::vector<const gchar*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    proc_ = g_subprocess_newv(args.data(), flags, nullptr);
  }
  ~Background() { stop(); }
  bool started() const { return proc_ != nullptr; }
  // force_exit sends SIGKILL on Unix. The blocking wait reaps the child, and clearing proc_ makes
  // any later stop(), including the destructor's, do nothing.
  void stop() {
    if (!proc_) return;
    g_subprocess_force_exit(proc_);
    g_subprocess_wait(proc_, nullptr, nullptr);
    g_object_unref(proc_);
    proc_ = nullptr;
  }

 private:
  GSubprocess* proc_ = nullptr;
};

}  // namespace vemora::host
