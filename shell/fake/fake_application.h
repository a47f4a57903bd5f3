#pragma once
// In-memory stand-ins for every platform interface, for tests of the code
// above the shell. Each records what was asked of it; failures can be injected
// by setting the matching `fail_*` text.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/application.h"
#include "shell/fake/fake_peer_connection.h"

namespace shell::fake {

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(WindowAttributes attributes);
  const std::string& label() const override { return attributes.label; }

  Status show() override;
  Status hide() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Status minimize() override;
  Status unminimize() override;
  Status toggle_maximize() override;
  Status set_focus() override;
  Result<bool> is_focused() override;
  Status close() override;
  Status destroy() override;
  Status start_dragging() override;
  Status set_size(PhysicalSize size) override;
  Status set_position(PhysicalPosition position) override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<double> scale_factor() override;
  Result<std::optional<MonitorInfo>> current_monitor() override;
  Status set_drawn_areas(std::vector<LogicalRect> areas, double corner_radius) override;

  WindowAttributes attributes;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool destroyed = false;
  PhysicalSize size;
  PhysicalPosition position;
  std::optional<MonitorInfo> monitor;
  std::vector<LogicalRect> drawn_areas;  // as set_drawn_areas() last set them
  double drawn_corner_radius = 0;
  std::vector<std::string> calls;  // operation names in call order
  // Set by the owner so close() runs the window-event hook like the real shell.
  std::function<bool()> on_close_requested;  // returns true when the close was prevented
  std::function<void()> on_destroyed;
  // Non-empty: the named operation ("show", "hide", "set_size", ...) fails with this text.
  std::map<std::string, std::string> fail;
};

class FakeClipboard final : public Clipboard {
 public:
  Status open() override;
  Result<ClipboardFormats> formats() override;
  Result<std::string> read_text() override;
  Result<std::vector<std::filesystem::path>> read_files() override;
  Status write_text(std::string_view text) override;
  Status write_files(const std::vector<std::filesystem::path>& files) override;

  std::optional<std::string> text;
  std::vector<std::filesystem::path> files;
  std::optional<std::string> fail_read;
  std::optional<std::string> fail_write;
  std::optional<std::string> fail_open;  // open() fails with this text
  int opened = 0;                        // successful open() calls
};

class FakeOpener final : public Opener {
 public:
  Status open_path(const std::filesystem::path& path) override;
  // Answers at once, unless `hold_reveal` keeps `done` in `held_reveals`
  // for the test to answer later.
  void reveal_path(const std::filesystem::path& path, std::function<void(Status)> done) override;
  std::vector<std::filesystem::path> opened;
  std::vector<std::filesystem::path> revealed;
  std::optional<std::string> fail_open;
  std::optional<std::string> fail_reveal;
  bool hold_reveal = false;
  std::vector<std::function<void(Status)>> held_reveals;
};

class FakeSaveDialog final : public SaveDialog {
 public:
  void ask(const SaveDialogOptions& options,
           std::function<void(Result<std::optional<std::filesystem::path>>)> done) override;
  // The answer the next ask() gives at once; nullopt = cancelled.
  Result<std::optional<std::filesystem::path>> answer = std::optional<std::filesystem::path>{};
  std::vector<SaveDialogOptions> asked;
  // True: ask() keeps `done` in `open_dialogs` instead of answering, as a
  // dialog the user has not closed yet; the test answers it later.
  bool hold_open = false;
  std::vector<std::function<void(Result<std::optional<std::filesystem::path>>)>> open_dialogs;
};

// Seals with a per-instance key so data "protected by another user" does not open.
class FakeDataProtection final : public DataProtection {
 public:
  explicit FakeDataProtection(std::uint8_t user_key = 0x5a) : key_(user_key) {}
  ProtectionResult<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) override;
  ProtectionResult<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> sealed) override;
  // Set: the call fails with this message and `fail_kind`.
  std::optional<std::string> fail_protect;
  std::optional<std::string> fail_unprotect;
  ProtectionError::Kind fail_kind = ProtectionError::Kind::Unavailable;

 private:
  std::uint8_t key_;
};

struct EmittedEvent {
  std::string name;
  nlohmann::ordered_json payload;
  std::string target;  // the window label for emit_to; empty when sent to every page
};

class FakeApplication final : public Application {
 public:
  FakeApplication();
  ~FakeApplication() override;

  Window* get_window(std::string_view label) override;
  Result<Window*> create_window(const WindowAttributes& attributes) override;
  Result<std::optional<MonitorInfo>> primary_monitor() override;
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;
  Status emit_to_tracked(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload,
                         std::function<void()> delivered) override;
  Status run_on_main_thread(std::function<void()> task) override;
  bool is_main_thread() const override;
  void exit(int code) override;
  const std::optional<Icon>& default_window_icon() const override { return icon; }
  Result<TrayIcon*> create_tray_icon(TrayIconSpec spec) override;
  TrayIcon* tray_icon(std::string_view id) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> app_cache_dir() override;
  StateRegistry& state() override { return state_; }
  Clipboard& clipboard() override { return clipboard_fake; }
  Opener& opener() override { return opener_fake; }
  SaveDialog& save_dialog() override { return save_dialog_fake; }
  DataProtection& data_protection() override { return protection_fake; }
  Result<std::unique_ptr<PeerConnection>> create_peer_connection(PeerObserver& observer) override;

  // Runs tasks posted from other threads (the test plays the event loop).
  void drain_posted();
  FakeWindow* fake_window(std::string_view label);

  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::optional<MonitorInfo> primary;
  std::optional<std::string> fail_primary;
  std::optional<std::string> fail_emit;
  std::optional<std::string> fail_post;
  std::optional<std::string> fail_create_window;
  std::vector<EmittedEvent> events;
  // True: emit_to_tracked keeps the deliveries in `undelivered` (a page that
  // does not get to run its receiver) until the test calls deliver_all().
  bool hold_deliveries = false;
  std::vector<std::function<void()>> undelivered;
  void deliver_all();
  // Every peer connection made, in order; each outlives its connection.
  std::vector<std::shared_ptr<FakePeer>> peers;
  std::optional<std::string> fail_peer;  // create_peer_connection fails with this text
  std::optional<int> exit_code;
  std::optional<Icon> icon;
  std::vector<TrayIconSpec> trays;
  bool trays_shown = true;                         // whether a notification area shows the icons
  std::optional<std::filesystem::path> data_dir;   // unset: app_data_dir fails
  std::optional<std::filesystem::path> cache_dir;  // unset: app_cache_dir fails
  FakeClipboard clipboard_fake;
  FakeOpener opener_fake;
  FakeSaveDialog save_dialog_fake;
  FakeDataProtection protection_fake;

 private:
  class FakeTray;
  std::thread::id main_thread_;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::unique_ptr<FakeTray>> tray_icons_;
  StateRegistry state_;
};

}  // namespace shell::fake
