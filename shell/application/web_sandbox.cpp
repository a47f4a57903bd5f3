/*
 * Decides whether WebKit's bubblewrap sandbox can run here and switches it on only then.
 * system_sandbox_probe answers against the real machine, and sandbox_unusable asks in a fixed
 * order that stops at the first failure: both programs, then a trial start of bubblewrap, then the
 * session bus.
 */
#include "application/web_sandbox.h"

#include <unistd.h>

#include <cstdio>

#include "base/glib_handles.h"

namespace shell::gtk {

SandboxProbe system_sandbox_probe() {
  SandboxProbe probe;
  probe.executable = [](const char* path) { return access(path, X_OK) == 0; };
  probe.try_start = []() -> std::optional<std::string> {
    // The namespaces of a web process (user, pid, network with its loopback,
    // ipc, uts), with /proc and /dev of its own.
    const char* argv[] = {kBubblewrap,
                          "--unshare-all",
                          "--die-with-parent",
                          "--new-session",
                          "--ro-bind",
                          "/",
                          "/",
                          "--proc",
                          "/proc",
                          "--dev",
                          "/dev",
                          "true",
                          nullptr};
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // Runs bubblewrap to completion with its output discarded and its error output captured in
    // err, so a refusal's own message can be returned.
    const bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                                      nullptr, nullptr, &err, &status, &error);
    std::string said = err ? err : "";
    g_free(err);
    if (!spawned) {
      std::string why = error ? error->message : "it could not be run";
      g_clear_error(&error);
      return why;
    }
    // Exit status zero means it started; otherwise trailing newlines are trimmed, and an empty
    // message falls back to GLib's description of the wait status.
    if (g_spawn_check_wait_status(status, &error)) return std::nullopt;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (said.empty()) said = error ? error->message : "it failed";
    g_clear_error(&error);
    return said;
  };
  probe.session_bus = []() -> std::optional<std::string> {
    GError* error = nullptr;
    // The connection is adopted and released on return; only whether one was obtained matters.
    auto bus = glib::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (bus) return std::nullopt;
    std::string why = error ? error->message : "it does not answer";
    g_clear_error(&error);
    return why;
  };
  return probe;
}

std::optional<std::string> sandbox_unusable(const SandboxProbe& probe) {
  if (!probe.executable(kBubblewrap)) return std::string(kBubblewrap) + " is not installed";
  if (!probe.executable(kDbusProxy)) return std::string(kDbusProxy) + " is not installed";
  if (auto failed = probe.try_start()) {
    // Bubblewrap's own message names what is missing (user namespaces
    // switched off, a container without them); one line of it.
    std::string line = *failed;
    // Only the first line: "...user namespaces.\nmore" keeps everything before "\nmore".
    if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    return "bubblewrap cannot start: " + line;
  }
  // A probe without a bus check skips this step.
  if (probe.session_bus) {
    if (auto unreachable = probe.session_bus()) return "the session bus cannot be reached: " + *unreachable;
  }
  return std::nullopt;
}

bool apply_web_sandbox(WebKitWebContext* context, const SandboxProbe& probe) {
  if (auto why = sandbox_unusable(probe)) {
    std::fprintf(stderr, "web view: WebKit's sandbox cannot run here (%s); the pages run without it\n", why->c_str());
    return false;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  return true;
}

}  // namespace shell::gtk
