#pragma once
// The web processes decode what other people send (pictures, voice
// messages, files), so they run in WebKit's bubblewrap sandbox: their own
// namespaces, a seccomp filter, no new privileges, and only the folders they
// are given. Bubblewrap needs user namespaces; a web process that cannot
// start ends the whole program inside WebKit, so the sandbox is switched on
// only once bubblewrap has shown that it starts here.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace shell::gtk {

// WebKit looks for these by their paths, not through PATH.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// How the machine is asked; the tests give their own answers.
struct SandboxProbe {
  std::function<bool(const char* path)> executable;
  // Starts bubblewrap with the namespaces WebKit asks for; nothing when it
  // ran, otherwise what it said.
  std::function<std::optional<std::string>()> try_start;
  // WebKit hands the sandboxed processes the session bus through
  // xdg-dbus-proxy, and a proxy that cannot reach the bus ends the whole
  // program inside WebKit: nothing when the bus answers, otherwise why not.
  // (Left empty, the bus is not asked.)
  std::function<std::optional<std::string>()> session_bus;
};

SandboxProbe system_sandbox_probe();

// Why the sandbox cannot run here, or nothing when it can.
std::optional<std::string> sandbox_unusable(const SandboxProbe& probe);

// Switches the sandbox on for `context` (before any of its web processes
// starts) when it can run; otherwise says in one line on standard error that
// the pages run without it. Returns whether it is on.
bool apply_web_sandbox(WebKitWebContext* context, const SandboxProbe& probe = system_sandbox_probe());

}  // namespace shell::gtk
