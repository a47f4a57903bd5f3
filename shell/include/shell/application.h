#pragma once
// The running application as the code above the shell sees it. Everything the
// application code needs from the platform goes through this interface, so it
// can be driven by a fake in tests.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/clipboard.h"
#include "shell/data_protection.h"
#include "shell/geometry.h"
#include "shell/opener.h"
#include "shell/peer_connection.h"
#include "shell/result.h"
#include "shell/save_dialog.h"
#include "shell/state.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace shell {

class Application {
 public:
  virtual ~Application() = default;

  // Windows, looked up by label. Only valid on the main thread.
  virtual Window* get_window(std::string_view label) = 0;
  virtual Result<Window*> create_window(const WindowAttributes& attributes) = 0;
  virtual Result<std::optional<MonitorInfo>> primary_monitor() = 0;

  // Sends a named event with a JSON payload to every page.
  // Ordered, so records reach the pages with their keys in field order.
  virtual Status emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // The same, to the page of the window labelled `label` only.
  virtual Status emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // emit_to, then `delivered` (on the main thread) once the pages have run
  // their receiver on it, or at once when no page takes it: a source of many
  // events can tell how many still wait for the page. Without tracking, it is
  // called at once.
  virtual Status emit_to_tracked(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload,
                                 std::function<void()> delivered) {
    Status sent = emit_to(label, event, payload);
    if (delivered) delivered();
    return sent;
  }

  // Runs `task` on the main thread: at once when called there, else on a later
  // turn of the event loop. Fails when the loop is gone.
  virtual Status run_on_main_thread(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;
  // Asks the event loop to end; the process then exits with `code`.
  virtual void exit(int code) = 0;

  // The application's icon, if the context carries one.
  virtual const std::optional<Icon>& default_window_icon() const = 0;
  virtual Result<TrayIcon*> create_tray_icon(TrayIconSpec spec) = 0;
  virtual TrayIcon* tray_icon(std::string_view id) = 0;

  // Per-user folders: data (XDG data home) and cache (XDG cache home), each
  // joined with the application identifier. Not created here.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual Result<std::filesystem::path> app_cache_dir() = 0;

  virtual StateRegistry& state() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual Opener& opener() = 0;
  virtual SaveDialog& save_dialog() = 0;
  virtual DataProtection& data_protection() = 0;
  // A data-channel peer connection (shell/peer_connection.h). Main thread only.
  virtual Result<std::unique_ptr<PeerConnection>> create_peer_connection(PeerObserver& observer) = 0;
};

}  // namespace shell
