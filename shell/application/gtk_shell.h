#pragma once
// The GTK 3 + WebKitGTK implementation of the shell interfaces. Internal to
// the shell: the application code sees only shell/runner.h.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application/download_report.h"
#include "application/web_temp_folder.h"
#include "base/glib_handles.h"
#include "base/pixbuf.h"
#include "shell/application.h"
#include "shell/runner.h"
#include "transport/bridge_transport.h"

namespace shell::gtk {

class GtkShellApplication;

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkShellApplication& app, const WindowAttributes& attributes, GtkWindow* window, WebKitWebView* view);
  ~GtkShellWindow() override;

  const std::string& label() const override { return label_; }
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

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  bool destroyed() const { return window_ == nullptr; }

  // Signal handlers.
  bool on_delete();
  void on_destroy();
  void on_focus(bool focused);
  // The window is on the screen (again).
  void on_mapped();
  // Whether the window's own resize edges work now: a resizable window
  // without a system frame, neither maximized nor full screen.
  bool offers_resize_edges() const;

 private:
  // Runs the hook for a close request; true when the close goes ahead.
  bool close_allowed();
  Status require_window() const;
  // WebKit hears that the pointer left only from a crossing event, and a
  // window hidden under the pointer gets none: its page would keep its hover
  // (a close button hovered red) until the pointer came back over it. Sent
  // when the window is shown again away from the pointer.
  void send_pointer_leave();
  // Cuts the window to its drawn areas while its screen is not composited,
  // else makes it whole again.
  void apply_drawn_areas();
  void stop_following_compositor();

  GtkShellApplication& app_;
  std::string label_;
  bool resizable_;
  bool framed_;      // the window manager draws a frame, with its own edges
  bool fixed_size_;  // minimum and maximum size are the same
  GtkWindow* window_;
  WebKitWebView* view_;
  // Where the next show() puts the window: where hide() found it, or where
  // set_position() placed it while hidden; none once placed while shown.
  std::optional<std::pair<int, int>> kept_position_;
  // The size set_size() last asked for, in GTK's (logical) pixels.
  std::optional<std::pair<int, int>> asked_size_;
  bool transparent_;
  std::vector<LogicalRect> drawn_areas_;
  double corner_radius_ = 0;
  GdkScreen* followed_screen_ = nullptr;  // its composited-changed goes to apply_drawn_areas
  gulong composited_handler_ = 0;
};

class GtkShellApplication final : public Application {
 public:
  explicit GtkShellApplication(AppSpec spec);
  ~GtkShellApplication() override;

  // Single-instance registration, then the event loop. See run_application.
  Result<int> run();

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
  const std::optional<Icon>& default_window_icon() const override { return spec_.default_icon; }
  Result<TrayIcon*> create_tray_icon(TrayIconSpec spec) override;
  TrayIcon* tray_icon(std::string_view id) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> app_cache_dir() override;
  StateRegistry& state() override { return state_; }
  Clipboard& clipboard() override;
  Opener& opener() override;
  SaveDialog& save_dialog() override;
  DataProtection& data_protection() override;
  Result<std::unique_ptr<PeerConnection>> create_peer_connection(PeerObserver& observer) override;

  // Used by the windows.
  void window_event(GtkShellWindow& window, const WindowEvent& event);
  void window_destroyed(GtkShellWindow& window);
  // The page the window's view shows now (Call::page); 0 when none.
  std::uint64_t page_of(WebKitWebView* view) const;
  const std::string& asset_origin() const { return asset_origin_; }
  bool is_asset_uri(std::string_view uri) const;
  void serve_asset(WebKitURISchemeRequest* request);
  // The time of the user's action a later launch handed over (its startup
  // id), while that hand-over is being handled; else GDK_CURRENT_TIME.
  guint32 activation_time() const { return activation_time_; }
  // Arms a move of the window holding `view` (see BridgeTransport::arm_drag).
  bool arm_drag(WebKitWebView* view);
  const WebViewPolicy& web_view_policy() const { return spec_.web_view; }
  // The view of a shown window, the one a hidden window's view is related to.
  WebKitWebView* first_shown_view() const;

 private:
  void on_command_line(GApplicationCommandLine* command_line);
  Status start();
  Status ensure_web_context();
  void quit_loop();

  AppSpec spec_;
  std::string asset_origin_;
  glib::Ref<GtkApplication> gapp_;
  // Goes after the web context (and so after its processes) at exit.
  std::unique_ptr<WebTempFolderWatch> web_temp_watch_;
  // The temporary folder the process had before the web view's one was made
  // its TMPDIR, given back when the application ends (the folder may go with
  // it, and whatever else runs in this process afterwards needs a folder that is there).
  std::optional<std::string> tmpdir_before_;
  bool tmpdir_changed_ = false;
  // Tells the pages how each of their downloads ended (WebViewPolicy::download_ended_event).
  std::function<void(const DownloadEnd&)> download_ended_;
  glib::Ref<WebKitWebContext> web_context_;
  std::unique_ptr<BridgeTransport> bridge_;
  std::map<std::string, std::unique_ptr<GtkShellWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<GtkShellWindow>> closed_windows_;
  std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> trays_;
  StateRegistry state_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<SaveDialog> save_dialog_;
  std::unique_ptr<DataProtection> protection_;
  bool started_ = false;
  guint32 activation_time_ = GDK_CURRENT_TIME;
  bool tearing_down_ = false;
  std::atomic<bool> loop_ended_{false};
  std::atomic<int> exit_code_{0};
};

// Serves the asset origin's `scheme` on `context` from the application.
void register_asset_scheme(WebKitWebContext* context, GtkShellApplication& app, const std::string& scheme);

// Monitors in physical pixels.
MonitorInfo monitor_info(GdkMonitor* monitor);

}  // namespace shell::gtk
