#pragma once
// Builds the GTK application from a description and runs its event loop.
// No GTK type appears here, so the application code can include it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/assets.h"
#include "shell/bridge.h"

namespace shell {

struct AppSpec {
  // Application id: the single-instance name and the per-user folder name.
  std::string identifier;
  // The asset origin's scheme and host: pages load from "<scheme>://<host>/".
  std::string asset_scheme = "vemora";
  std::string asset_host = "app";
  AssetHandler assets;
  // Created, in order, when the event loop is ready.
  std::vector<WindowAttributes> windows;
  PermissionTable permissions;
  std::optional<Icon> default_icon;

  // Registers managed state before the loop starts.
  std::function<void(StateRegistry&)> manage_state;
  // Runs once after the windows exist and before any page request is served;
  // an error ends the program (its text goes to standard error, exit 101).
  std::function<Status(Application&)> setup;
  // Every window's events, on the main thread.
  std::function<void(Application&, Window&, const WindowEvent&)> on_window_event;
  // A later launch of the program handed over to this one: its arguments and
  // working directory.
  std::function<void(Application&, const std::vector<std::string>&, const std::string&)> on_second_instance;
  // Commands that are not the shell's own.
  Dispatcher dispatcher;
};

inline constexpr int kStartupFailureExitCode = 101;

// Runs the application on the calling (main) thread until it exits. Returns
// the exit code: 0 on a normal exit and when another running instance took the
// launch over, 101 after a setup failure (already reported). An error means the
// application could not be built or run.
Result<int> run_application(AppSpec spec);

}  // namespace shell
