#pragma once
// Builds the GTK application from its start-up description and runs its event
// loop. No GTK type appears here, so the application code can include it.
//
// The shell itself knows no name of the application it runs: the schemes, the
// bridge's names on the page and on the wire, the web view's policies and the
// keyring item all come in through the description.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/data_protection.h"

namespace shell {

// What the web views may do besides showing the asset origin's pages.
struct WebViewPolicy {
  // Link schemes ("https", "mailto", ...) a user's click opens in the
  // desktop's own application; other foreign addresses are refused.
  std::vector<std::string> external_link_schemes;
  // Media a page of the asset origin may capture. Every other permission
  // request is refused.
  bool allow_microphone = false;
  bool allow_camera = false;
  bool allow_screen = false;
  // WebKit feature identifiers to switch on (webkit_settings_get_all_features).
  std::vector<std::string> enabled_features;
  // Pages' console messages (CSP and CORS errors included) to standard output.
  bool console_to_stdout = false;
  // Compositing through OpenGL. Off, pages are drawn by the CPU: no GL
  // context per web process (far less memory where GL is Mesa's software
  // renderer) and an earlier first frame, at the price of smooth large
  // animations and transforms. Transparent windows keep it either way.
  bool accelerated_compositing = true;
  // The name a file the page saves (an <a download>) is stored under in the
  // user's download folder, made from the plain name the page suggested (no
  // folders, no leading dots); an empty answer refuses it and the file is
  // named "download". Unset: the plain name as it is. Whatever it answers,
  // the file never replaces one that is there and never leaves that folder.
  std::function<std::string(std::string_view)> download_file_name;
  // When set, every page of the application gets this event as each such
  // save ends: {"url": the address the page handed over, "ok": true, "name":
  // the stored file's name} or {"url", "ok": false, "error": why}, so the
  // page can tell its user whether the file is there.
  std::string download_ended_event;
  // The shares of its volume's size the pages' storage may take, for each
  // origin and for all together (WebKit's storage ratios); below 0: WebKit's
  // own limits (a fixed 1 GiB per origin).
  double origin_storage_ratio = -1;
  double total_storage_ratio = -1;
};

// The start-up description.
struct AppSpec {
  // Application id: the single-instance name and the per-user folder name.
  std::string identifier;
  // The program name GTK and the window manager see (the X11 class of the windows).
  std::string program_name;
  // The asset origin's scheme and host: pages load from "<scheme>://<host>/".
  std::string asset_scheme;
  std::string asset_host;
  AssetHandler assets;
  BridgeNames bridge;
  WebViewPolicy web_view;
  // The keyring item behind Application::data_protection().
  DataProtectionOptions data_protection;
  // Created, in order, when the event loop is ready.
  std::vector<WindowAttributes> windows;
  PermissionTable permissions;
  std::optional<Icon> default_icon;

  // May change the windows' attributes once the application's folders are
  // known, just before the windows are made (a colour kept from the last run).
  std::function<void(Application&, std::vector<WindowAttributes>&)> prepare_windows;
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
