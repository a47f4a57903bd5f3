// The GTK application as the code above the shell sees it: its windows and
// web context, the platform services, work posted to the main thread, the
// notification-area icons and the per-user folders.
#include <cstdio>
#include <filesystem>

#include "application/download_destination.h"
#include "application/download_report.h"
#include "application/gtk_shell.h"
#include "application/private_folder.h"
#include "application/web_sandbox.h"
#include "application/web_temp_folder.h"
#include "base/glib_handles.h"
#include "base/main_thread.h"
#include "shell/clipboard.h"
#include "shell/data_protection.h"
#include "shell/opener.h"
#include "shell/save_dialog.h"
#include "transport/extension_folder.h"
#include "tray/tray_backend.h"

namespace shell::gtk {

namespace {

// Joins the per-user base folder and the identifier; for example "/home/u/.local/share" with
// "notes" gives "/home/u/.local/share/notes".
std::filesystem::path per_user_folder(const char* base, const std::string& identifier) {
  return std::filesystem::path(base) / identifier;
}

}  // namespace

GtkShellApplication::GtkShellApplication(AppSpec spec)
    : spec_(std::move(spec)), asset_origin_(spec_.asset_scheme + "://" + spec_.asset_host) {
  // Called in the constructor, so the thread that builds the application is the one remembered.
  remember_main_thread();
}

GtkShellApplication::~GtkShellApplication() {
  // window_event drops every event while this is set, so the application's hook sees nothing of
  // the teardown below.
  tearing_down_ = true;
  windows_.clear();
  closed_windows_.clear();
  trays_.clear();
  bridge_.reset();
  // TMPDIR is put back only if ensure_web_context changed it; when there was none before, it is
  // unset.
  if (tmpdir_changed_) {
    if (tmpdir_before_)
      g_setenv("TMPDIR", tmpdir_before_->c_str(), TRUE);
    else
      g_unsetenv("TMPDIR");
  }
}

// The system services are made up front. The window list is copied, so prepare_windows edits the
// copy and not spec_. The first window that cannot be created ends start with its error, and setup
// never runs.
Status GtkShellApplication::start() {
  clipboard_ = make_system_clipboard();
  opener_ = make_system_opener();
  save_dialog_ = make_system_save_dialog();
  protection_ = make_system_data_protection(spec_.data_protection);
  if (spec_.default_icon) {
    if (auto pixbuf = pixbuf_from_icon(*spec_.default_icon)) gtk_window_set_default_icon(pixbuf.get());
  }
  std::vector<WindowAttributes> windows = spec_.windows;
  if (spec_.prepare_windows) spec_.prepare_windows(*this, windows);
  for (const auto& attributes : windows) {
    if (auto window = create_window(attributes); !window) return fail(window.error());
  }
  if (spec_.setup) {
    if (auto done = spec_.setup(*this); !done) return done;
  }
  return {};
}

// Runs its body once: later calls return at once. Both folders are looked up before either lookup
// is checked.
Status GtkShellApplication::ensure_web_context() {
  if (web_context_) return {};
  auto data = app_data_dir();
  auto cache = app_cache_dir();
  if (!data) return fail(data.error());
  if (!cache) return fail(cache.error());
  // Before WebKit's processes write anything there with the umask. A data
  // folder that cannot be made is the application's to report (its setup
  // makes the folder again and fails); without a cache folder the program
  // still runs, and WebKit keeps no caches.
  const bool data_made = make_private_folder(*data).has_value();
  // A cache folder that cannot be made is only printed; start goes on without it.
  if (auto made = make_private_folder(*cache); !made) std::fprintf(stderr, "%s\n", made.error().c_str());
  // The web view's processes stage what pages write into their private file
  // system in their temporary folder: one of the application's own, cleaned.
  const auto temp_folder = web_temp_folder_of(*data);
  // tmpdir_changed_ is set before the attempt, so the destructor puts back the earlier TMPDIR even
  // when use_web_temp_folder fails.
  if (data_made) {
    if (const char* before = g_getenv("TMPDIR")) tmpdir_before_ = before;
    tmpdir_changed_ = true;
    if (auto used = use_web_temp_folder(temp_folder); !used)
      std::fprintf(stderr, "%s\n", used.error().c_str());
    else
      web_temp_watch_ = std::make_unique<WebTempFolderWatch>(temp_folder);
  }
  // Web storage (local storage, IndexedDB, the origin-private file system)
  // persists in a folder of the application's own.
  const std::string data_dir = (*data / "webview").string(), cache_dir = (*cache / "webview").string();
  // The storage limits follow the volume when the policy gives shares of it.
  auto manager = glib::Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), "origin-storage-ratio",
      spec_.web_view.origin_storage_ratio, "total-storage-ratio", spec_.web_view.total_storage_ratio, nullptr));
  web_context_ = glib::Ref<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // Before any web process starts, and before the bridge adds its extension's
  // folder to what the sandbox lets them see.
  // Without its data folder the application is about to end (its setup says
  // why), and the sandbox could not give the pages their storage folders.
  if (data_made) apply_web_sandbox(web_context_.get());
  // Sandboxed web processes see the staging folder too (a no-op while the sandbox is off).
  if (web_temp_watch_) webkit_web_context_add_path_to_sandbox(web_context_.get(), temp_folder.c_str(), TRUE);
  // Passes a pointer into spec_, which lives as long as the application.
  apply_download_policy(web_context_.get(), &spec_.web_view.download_file_name);
  // Downloads are reported only when the policy names an event.
  if (!spec_.web_view.download_ended_event.empty()) {
    // A member, so the pointer handed to report_download_ends stays valid for the application's
    // life. For example, {"url": …, "ok": true, "name": "a.pdf"} is sent to every page. A failed
    // emit is ignored.
    download_ended_ = [this](const DownloadEnd& end) {
      nlohmann::ordered_json payload{{"url", end.url}, {"ok", end.ok}};
      if (end.ok)
        payload["name"] = end.name;
      else
        payload["error"] = end.error;
      (void)emit(spec_.web_view.download_ended_event, payload);
    };
    report_download_ends(web_context_.get(), &download_ended_);
  }

  register_asset_scheme(web_context_.get(), *this, spec_.asset_scheme);

  BridgeConfig config;
  config.asset_origin = asset_origin_;
  config.names = spec_.bridge;
  config.permissions = spec_.permissions;
  config.dispatcher = spec_.dispatcher;
  config.app = this;
  // The extension folder is looked for only when a page transport is named. If reading
  // /proc/self/exe fails, the folder stays unset, but the copy prefix is still set, for example
  // "notes.web-extensions-".
  if (!spec_.bridge.page_transport.empty()) {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
      config.extension_folder = extension_folder_of(executable, SHELL_EXTENSION_FOLDER_NAME, SHELL_BUILD_TREE).string();
    config.extension_copy_prefix = spec_.identifier + ".web-extensions-";
  }
  // An unknown label, or a window already destroyed, is ignored. Otherwise PageGone goes through
  // window_event, so it is dropped during teardown.
  config.page_gone = [this](const std::string& label, std::uint64_t page) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->destroyed()) return;
    WindowEvent event;
    event.kind = WindowEventKind::PageGone;
    event.page = page;
    window_event(*it->second, event);
  };
  // The bridge is made last, once the context exists and the asset scheme is registered on it.
  bridge_ = std::make_unique<BridgeTransport>(std::move(config));
  bridge_->register_scheme(web_context_.get());
  return {};
}

// false while no bridge exists, that is, before ensure_web_context.
bool GtkShellApplication::arm_drag(WebKitWebView* view) { return bridge_ && bridge_->arm_drag(view); }

Window* GtkShellApplication::get_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShellApplication::window_event(GtkShellWindow& window, const WindowEvent& event) {
  if (tearing_down_) return;
  if (spec_.on_window_event) spec_.on_window_event(*this, window, event);
}

void GtkShellApplication::window_destroyed(GtkShellWindow& window) {
  auto it = windows_.find(window.label());
  // Only an entry holding this very object is moved; a missing label, or one that maps to another
  // window, is left alone.
  if (it == windows_.end() || it->second.get() != &window) return;
  // Kept until the loop ends: a handler up the stack may still hold it.
  closed_windows_.push_back(std::move(it->second));
  windows_.erase(it);
}

std::uint64_t GtkShellApplication::page_of(WebKitWebView* view) const { return bridge_ ? bridge_->page_of(view) : 0; }

// Main thread only. This takes the primary monitor, else the first one, and gives an empty
// optional when the display has none.
Result<std::optional<MonitorInfo>> GtkShellApplication::primary_monitor() {
  if (!is_main_thread()) return fail("monitors can only be read on the main thread");
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::optional<MonitorInfo>{};
  return std::optional<MonitorInfo>{monitor_info(monitor)};
}

Status GtkShellApplication::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // Off the main thread, the name and payload are copied into a posted task. The returned status
  // then tells only whether posting worked: the bridge's own result is dropped, and a missing
  // bridge is checked only when the task runs.
  if (!is_main_thread()) {
    return run_on_main_thread([this, name = std::string(event), payload] {
      if (bridge_) (void)bridge_->emit(name, payload);
    });
  }
  if (!bridge_) return fail("no page to send the event to");
  return bridge_->emit(event, payload);
}

Status GtkShellApplication::emit_to(std::string_view label, std::string_view event,
                                    const nlohmann::ordered_json& payload) {
  if (!is_main_thread()) {
    return run_on_main_thread([this, label = std::string(label), name = std::string(event), payload] {
      if (bridge_) (void)bridge_->emit_to(label, name, payload);
    });
  }
  if (!bridge_) return fail("no page to send the event to");
  return bridge_->emit_to(label, event, payload);
}

Status GtkShellApplication::emit_to_tracked(std::string_view label, std::string_view event,
                                            const nlohmann::ordered_json& payload, std::function<void()> delivered) {
  // delivered is still called when there is no bridge, both in the posted task and directly before
  // the failure is returned, so its caller is not left waiting.
  if (!is_main_thread()) {
    return run_on_main_thread([this, label = std::string(label), name = std::string(event), payload, delivered] {
      if (bridge_)
        (void)bridge_->emit_to(label, name, payload, delivered);
      else if (delivered)
        delivered();
    });
  }
  if (!bridge_) {
    if (delivered) delivered();
    return fail("no page to send the event to");
  }
  return bridge_->emit_to(label, event, payload, std::move(delivered));
}

bool GtkShellApplication::is_main_thread() const { return on_main_thread(); }

Status GtkShellApplication::run_on_main_thread(std::function<void()> task) {
  // On the main thread the task runs inline, before this returns. Once the loop has ended, every
  // thread gets a failure and nothing is posted.
  if (is_main_thread() && !loop_ended_) {
    task();
    return {};
  }
  if (loop_ended_) return fail("the event loop has ended");
  post_to_main_loop(std::move(task));
  return {};
}

void GtkShellApplication::exit(int code) {
  // The code is recorded even after the loop has ended, so the latest call's code is the one kept.
  exit_code_ = code;
  if (loop_ended_) return;
  if (is_main_thread()) {
    quit_loop();
    return;
  }
  // High priority, so the quit runs ahead of work posted at the default priority.
  post_to_main_loop([this] { quit_loop(); }, G_PRIORITY_HIGH);
}

void GtkShellApplication::quit_loop() {
  // A no-op while gapp_ is null.
  if (gapp_) g_application_quit(G_APPLICATION(gapp_.get()));
}

Result<TrayIcon*> GtkShellApplication::create_tray_icon(TrayIconSpec spec) {
  if (!is_main_thread()) return fail("the tray icon can only be created on the main thread");
  // The id is copied before spec is moved into the backend.
  std::string id = spec.id;
  // Ids are unique; a second icon with the same id is refused, not replaced.
  if (trays_.contains(id)) return fail("a tray icon with id " + id + " already exists");
  auto icon = make_system_tray_icon(std::move(spec));
  if (!icon) return fail(icon.error());
  TrayIcon* raw = icon->get();
  trays_.emplace(id, std::move(*icon));
  // The icon stays owned by trays_; the pointer lives as long as that entry.
  return raw;
}

TrayIcon* GtkShellApplication::tray_icon(std::string_view id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

Result<std::filesystem::path> GtkShellApplication::app_data_dir() {
  const char* base = g_get_user_data_dir();
  // A null or empty base is a failure rather than a relative path.
  if (!base || !*base) return fail("cannot find the user's data folder");
  return per_user_folder(base, spec_.identifier);
}

Result<std::filesystem::path> GtkShellApplication::app_cache_dir() {
  const char* base = g_get_user_cache_dir();
  if (!base || !*base) return fail("cannot find the user's cache folder");
  return per_user_folder(base, spec_.identifier);
}

Clipboard& GtkShellApplication::clipboard() {
  // Made here when start has not made it yet; the same goes for the three getters below.
  if (!clipboard_) clipboard_ = make_system_clipboard();
  return *clipboard_;
}
Opener& GtkShellApplication::opener() {
  if (!opener_) opener_ = make_system_opener();
  return *opener_;
}
SaveDialog& GtkShellApplication::save_dialog() {
  if (!save_dialog_) save_dialog_ = make_system_save_dialog();
  return *save_dialog_;
}
DataProtection& GtkShellApplication::data_protection() {
  if (!protection_) protection_ = make_system_data_protection(spec_.data_protection);
  return *protection_;
}

Result<std::unique_ptr<PeerConnection>> GtkShellApplication::create_peer_connection(PeerObserver& observer) {
  // Main thread only; other threads get a failure and no connection.
  if (!is_main_thread()) return fail("peer connections can only be made on the main thread");
  return make_system_peer_connection(observer);
}

}  // namespace shell::gtk

namespace shell {

Result<int> run_application(AppSpec spec) {
  // The application lives on this stack frame, so its destructor, with the TMPDIR restore, runs as
  // soon as run returns.
  gtk::GtkShellApplication app(std::move(spec));
  return app.run();
}

}  // namespace shell
