/*
 * Runs the shell as a single-instance GTK application hosting WebKit views. run registers the
 * application; the first command-line signal starts the platform services, creates the configured
 * windows in order and calls setup, while later launches go to on_second_instance. Every window is
 * a toplevel holding one web view on a shared web context, created with the first window, whose
 * custom scheme serves assets through the spec's handler and whose bridge carries commands and
 * events. Windows and tray icons are kept by label and id, and destroyed windows are parked until
 * the application object is destroyed. Other threads reach the main loop through idle sources.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/gtk_shell.h"
#include "shell/clipboard.h"
#include "shell/data_protection.h"
#include "shell/opener.h"
#include "shell/save_dialog.h"
#include "tray/tray_backend.h"

namespace shell::gtk {

namespace {

// Web-platform features off by default in this WebKit that the client needs:
// the storage estimate and the origin-private file system with writable files.
constexpr const char* kEnabledFeatures[] = {"StorageAPI", "FileSystem", "AccessHandle", "FileSystemWritableStream",
                                            "StorageAPIEstimate"};

// Walks every feature this WebKit knows and enables those whose identifier is listed; a listed
// name WebKit lacks is simply never matched.
void enable_features(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* wanted : kEnabledFeatures) {
      if (g_strcmp0(webkit_feature_get_identifier(feature), wanted) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, TRUE);
      }
    }
  }
  webkit_feature_list_unref(features);
}

bool is_external_link(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (uri.size() >= scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) return true;
  }
  return false;
}

// A failure is only printed; the caller ignores the navigation either way.
void open_externally(GtkWindow* parent, const char* uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "failed to open %s: %s\n", uri, error ? error->message : "unknown error");
  }
  if (error) g_error_free(error);
}

// Keeps our views on the asset origin: links to the web go to the desktop's
// browser, pictures or files made by the page are downloaded, everything else
// is refused.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* app = static_cast<GtkShellApplication*>(data);
  // Other decisions, such as responses, return FALSE so WebKit's default handling applies.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view uri = uri_text ? uri_text : "";
  // A new-window action (window.open or target=_blank) never loads in a view; at most it opens in
  // the desktop's browser.
  const bool same_view = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;

  if (same_view && app->is_asset_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else if (same_view && (uri.starts_with("blob:" + app->asset_origin() + "/") || uri.starts_with("data:"))) {
    // Files the page made itself (an <a download> of a blob): saved, never shown in place of the page.
    webkit_policy_decision_download(decision);
  } else {
    // Only a user gesture opens the browser, so a script-driven redirect to a web address is
    // dropped silently.
    if (is_external_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
      open_externally(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), uri_text);
    }
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning null refuses every request for a new web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The microphone for voice messages; nothing else a page may ask for.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* app = static_cast<GtkShellApplication*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  // Allowed only for an audio-only user-media request from a view showing an asset page; camera,
  // screen capture, any other kind of request and any other page are denied. Returning TRUE marks
  // each request handled.
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && uri && app->is_asset_uri(uri)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShellApplication*>(data)->serve_asset(request);
}

// Window signal trampolines: `data` is the GtkShellWindow given at connect time; the focus and
// button handlers return FALSE so GTK's default handling still runs.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) { return static_cast<GtkShellWindow*>(data)->on_delete(); }
void on_destroy_signal(GtkWidget*, gpointer data) { static_cast<GtkShellWindow*>(data)->on_destroy(); }
gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->on_focus(true);
  return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->on_focus(false);
  return FALSE;
}
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  static_cast<GtkShellWindow*>(data)->on_button_press(*event);
  return FALSE;
}

// The window-manager functions a window offers (its Motif hints): only
// narrowed when the attributes switch one off.
void restrict_functions(GtkWidget* widget, const WindowAttributes& a) {
  // For a window neither resizable nor closable, `off` is CLOSE|RESIZE and the stored value
  // ALL|CLOSE|RESIZE, meaning every function except closing and resizing.
  int off = 0;
  if (!a.maximizable) off |= GDK_FUNC_MAXIMIZE;
  if (!a.minimizable) off |= GDK_FUNC_MINIMIZE;
  if (!a.closable) off |= GDK_FUNC_CLOSE;
  if (!a.resizable) off |= GDK_FUNC_RESIZE;
  if (off == 0) return;
  // Applied on "realize" because the GdkWindow exists only from then; the heap int is deleted by
  // the destroy notify when the handler is disconnected.
  auto* functions = new int(GDK_FUNC_ALL | off);  // with ALL set, the other bits are the ones left out
  g_signal_connect_data(widget, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                          if (GdkWindow* gdk_window = gtk_widget_get_window(w))
                            gdk_window_set_functions(gdk_window, GdkWMFunction(*static_cast<int*>(data)));
                        }),
                        functions, +[](gpointer data, GClosure*) { delete static_cast<int*>(data); },
                        GConnectFlags(0));
}

// For example a data folder ending in "share" and identifier "org.example.App" give
// ".../share/org.example.App".
std::filesystem::path per_user_folder(const char* base, const std::string& identifier) {
  return std::filesystem::path(base) / identifier;
}

// A posted closure, run at most once by run_posted and deleted by free_posted when its idle source
// is removed.
struct PostedTask {
  std::function<void()> run;
};

gboolean run_posted(gpointer data) {
  auto* task = static_cast<PostedTask*>(data);
  if (task->run) task->run();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

}  // namespace

// asset_origin_ is built from the already moved-in spec_, so spec_ must be declared before it;
// main_thread_ is the constructing thread.
GtkShellApplication::GtkShellApplication(AppSpec spec)
    : spec_(std::move(spec)),
      asset_origin_(spec_.asset_scheme + "://" + spec_.asset_host),
      main_thread_(std::this_thread::get_id()) {}

// tearing_down_ is set first so windows destroyed by the clears below forward no events to
// on_window_event. Windows and trays go before the bridge and web context they use.
GtkShellApplication::~GtkShellApplication() {
  tearing_down_ = true;
  windows_.clear();
  closed_windows_.clear();
  trays_.clear();
  bridge_.reset();
  if (web_context_) g_object_unref(web_context_);
  if (gapp_) g_object_unref(gapp_);
}

bool GtkShellApplication::is_asset_uri(std::string_view uri) const {
  const std::string prefix = asset_origin_ + "/";
  return uri == asset_origin_ || uri.starts_with(prefix);
}

Result<int> GtkShellApplication::run() {
  // Fails without a reachable display; the message names DISPLAY when it is set.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open the display") + (display ? std::string(" ") + display : std::string()) +
                ": a graphical session is needed");
  }
  if (!g_application_id_is_valid(spec_.identifier.c_str())) return fail("invalid application id " + spec_.identifier);

  // With HANDLES_COMMAND_LINE every launch, this one or one forwarded from another process,
  // arrives as a "command-line" signal.
  gapp_ = gtk_application_new(spec_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(gapp_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
                     static_cast<GtkShellApplication*>(data)->on_command_line(command_line);
                     return 0;
                   }),
                   this);

  // Registered first: when another instance already runs, it gets this
  // launch and we stop without opening anything. Without a session bus the
  // program runs on its own.
  GError* error = nullptr;
  // Registration decides whether this process is the primary instance or a remote one.
  if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
    std::string text = error ? error->message : "cannot register the application";
    if (error) g_error_free(error);
    return fail(text);
  }

  // The process's own arguments are not passed on: each launch sends only this one program name.
  char program[] = "vemora-desktop";
  char* argv[] = {program, nullptr};
  // A remote instance forwards its command line to the primary one and ends with exit code 0.
  if (g_application_get_is_remote(G_APPLICATION(gapp_))) {
    g_application_run(G_APPLICATION(gapp_), 1, argv);
    return 0;
  }

  if (spec_.manage_state) spec_.manage_state(state_);
  // Blocks until the application quits; from here loop_ended_ makes run_on_main_thread and exit
  // refuse to queue work.
  const int status = g_application_run(G_APPLICATION(gapp_), 1, argv);
  loop_ended_ = true;
  tearing_down_ = true;
  // A failing loop is reported only when no exit code was set through exit.
  if (status != 0 && exit_code_ == 0) return fail("the event loop failed");
  return exit_code_.load();
}

void GtkShellApplication::on_command_line(GApplicationCommandLine* command_line) {
  // Any "command-line" signal after the first is another launch handed over to this instance.
  if (started_) {
    std::vector<std::string> args;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(command_line);
    if (spec_.on_second_instance) spec_.on_second_instance(*this, args, cwd ? cwd : "");
    return;
  }
  started_ = true;
  // The hold keeps the application running while it has no windows.
  g_application_hold(G_APPLICATION(gapp_));
  if (auto started = start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    std::fflush(stderr);
    // Unqualified inside the class, this calls the member exit, not the C library's: it stores 101
    // and quits the loop, so run returns 101.
    exit(kStartupFailureExitCode);
  }
}

// Order: platform services, default icon, the spec's windows in order, then setup; the first
// failing window stops the start before setup runs.
Status GtkShellApplication::start() {
  clipboard_ = make_system_clipboard();
  opener_ = make_system_opener();
  save_dialog_ = make_system_save_dialog();
  protection_ = make_system_data_protection();
  if (spec_.default_icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from_icon(*spec_.default_icon)) {
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
    }
  }
  for (const auto& attributes : spec_.windows) {
    if (auto window = create_window(attributes); !window) return fail(window.error());
  }
  if (spec_.setup) {
    if (auto done = spec_.setup(*this); !done) return done;
  }
  return {};
}

// Called by every create_window but builds the context only once; web storage goes under "<data
// folder>/webview" and "<cache folder>/webview".
Status GtkShellApplication::ensure_web_context() {
  if (web_context_) return {};
  auto data = app_data_dir();
  auto cache = app_cache_dir();
  if (!data) return fail(data.error());
  if (!cache) return fail(cache.error());
  // Web storage (local storage, IndexedDB, the origin-private file system)
  // persists in a folder of the application's own.
  const std::string data_dir = (*data / "webview").string(), cache_dir = (*cache / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  // `this` is the scheme handler's data, so the application must outlive the web context it unrefs
  // in the destructor.
  webkit_web_context_register_uri_scheme(web_context_, spec_.asset_scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Marked secure so asset pages count as a secure context, and CORS-enabled so fetch requests
  // against the scheme are allowed.
  webkit_security_manager_register_uri_scheme_as_secure(security, spec_.asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, spec_.asset_scheme.c_str());

  BridgeConfig config;
  config.asset_origin = asset_origin_;
  config.permissions = spec_.permissions;
  config.dispatcher = spec_.dispatcher;
  config.app = this;
  // The bridge receives its own copies of the permission table and dispatcher.
  bridge_ = std::make_unique<BridgeTransport>(std::move(config));
  bridge_->register_scheme(web_context_);
  return {};
}

Result<Window*> GtkShellApplication::create_window(const WindowAttributes& a) {
  if (!is_main_thread()) return fail("windows can only be created on the main thread");
  if (a.label.empty()) return fail("a window needs a label");
  // Labels are unique: a second window with the same label fails before any GTK object is made.
  if (windows_.contains(a.label)) return fail("a window labelled " + a.label + " already exists");
  if (auto ready = ensure_web_context(); !ready) return fail(ready.error());

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_application_add_window(gapp_, window);
  gtk_window_set_title(window, a.title.c_str());
  gtk_window_set_default_size(window, int(a.size.width), int(a.size.height));
  // Fixed-size windows stay resizable for GTK and are pinned by hints instead.
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, a.decorations);
  gtk_window_set_deletable(window, a.closable);
  gtk_window_set_keep_above(window, a.always_on_top);
  // keep_above wins when both are requested.
  gtk_window_set_keep_below(window, a.always_on_bottom && !a.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, a.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, a.skip_taskbar);
  gtk_window_set_accept_focus(window, a.focusable);
  gtk_window_set_focus_on_map(window, a.focusable && a.focused);
  if (a.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GdkGeometry geometry{};
  int hints = 0;
  if (a.min_size) {
    geometry.min_width = int(a.min_size->width);
    geometry.min_height = int(a.min_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (a.max_size) {
    geometry.max_width = int(a.max_size->width);
    geometry.max_height = int(a.max_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  // A fixed size overrides any min and max: size 800x600 gives min = max = 800x600.
  if (!a.resizable) {
    geometry.min_width = geometry.max_width = int(a.size.width);
    geometry.min_height = geometry.max_height = int(a.size.height);
    hints |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
  if (a.transparent) {
    // Transparency needs an RGBA visual; without one the window stays opaque but is still
    // app-paintable.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Setting VEMORA_WEBVIEW_CONSOLE to any value sends page console messages to standard output.
  if (std::getenv("VEMORA_WEBVIEW_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  enable_features(settings);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", settings, nullptr));
  // The view holds its own reference to the settings.
  g_object_unref(settings);
  if (a.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  // windows_ owns the GtkShellWindow; the signal handlers get a raw pointer to it, which
  // window_destroyed moves to closed_windows_ rather than freeing.
  auto owned = std::make_unique<GtkShellWindow>(*this, a, window, view);
  GtkShellWindow* shell_window = owned.get();
  windows_.emplace(a.label, std::move(owned));
  restrict_functions(widget, a);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), shell_window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy_signal), shell_window);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), shell_window);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), shell_window);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), shell_window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  bridge_->attach_view(view, a.label);

  std::string page = a.url;
  while (page.starts_with('/')) page.erase(page.begin());
  webkit_web_view_load_uri(view, (asset_origin_ + "/" + page).c_str());

  // Maximize and fullscreen are requested before the window is shown, so it maps in that state.
  if (a.maximized) gtk_window_maximize(window);
  if (a.fullscreen) gtk_window_fullscreen(window);
  if (a.visible) gtk_widget_show(widget);
  return static_cast<Window*>(shell_window);
}

void GtkShellApplication::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Requests outside the asset origin, or with no asset handler, get a not-found error.
  if (!uri || !is_asset_uri(uri) || !spec_.assets) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  AssetResponse answer = spec_.assets(path ? path : "/", asset_origin_);
  // Any status other than 200, or a missing body, is answered as not found.
  if (answer.status != 200 || !answer.body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes stay owned by the asset table's cache; the stream keeps them alive.
  auto* keep = new std::shared_ptr<const std::string>(answer.body);
  GBytes* bytes = g_bytes_new_with_free_func(answer.body->data(), answer.body->size(),
                                             +[](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                             keep);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(answer.body->size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Replaced after the handler's headers so none of them can set a different content type.
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Releases this function's references once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Window* GtkShellApplication::get_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShellApplication::window_event(GtkShellWindow& window, const WindowEvent& event) {
  // No events reach the application code once teardown has begun.
  if (tearing_down_) return;
  if (spec_.on_window_event) spec_.on_window_event(*this, window, event);
}

void GtkShellApplication::window_destroyed(GtkShellWindow& window) {
  auto it = windows_.find(window.label());
  // Ignored when the label now belongs to a different window object.
  if (it == windows_.end() || it->second.get() != &window) return;
  // Kept until the loop ends: a handler up the stack may still hold it.
  closed_windows_.push_back(std::move(it->second));
  windows_.erase(it);
}

Result<std::optional<MonitorInfo>> GtkShellApplication::primary_monitor() {
  if (!is_main_thread()) return fail("monitors can only be read on the main thread");
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a primary monitor the first one is used; with none at all the result is an empty
  // optional, not an error.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::optional<MonitorInfo>{};
  return std::optional<MonitorInfo>{monitor_info(monitor)};
}

Status GtkShellApplication::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!is_main_thread()) {
    // Off the main thread the name and payload are copied and the emit is posted; the bridge check
    // and any emit error then happen on the main thread and are dropped.
    return run_on_main_thread([this, name = std::string(event), payload] {
      if (bridge_) (void)bridge_->emit(name, payload);
    });
  }
  if (!bridge_) return fail("no page to send the event to");
  return bridge_->emit(event, payload);
}

bool GtkShellApplication::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Status GtkShellApplication::run_on_main_thread(std::function<void()> task) {
  // On the main thread the task runs at once, but only while the loop has not ended; after it ends
  // every call fails.
  if (is_main_thread() && !loop_ended_) {
    task();
    return {};
  }
  if (loop_ended_) return fail("the event loop has ended");
  // Always through the loop: g_main_context_invoke could run it right here.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
  return {};
}

void GtkShellApplication::exit(int code) {
  // The code is recorded even after the loop ended, though no quit is requested then.
  exit_code_ = code;
  if (loop_ended_) return;
  if (is_main_thread()) {
    quit_loop();
    return;
  }
  // High priority so the quit runs ahead of default-priority work already queued.
  g_idle_add_full(G_PRIORITY_HIGH, run_posted, new PostedTask{[this] { quit_loop(); }},
                             free_posted);
}

void GtkShellApplication::quit_loop() {
  if (gapp_) g_application_quit(G_APPLICATION(gapp_));
}

Result<TrayIcon*> GtkShellApplication::create_tray_icon(TrayIconSpec spec) {
  if (!is_main_thread()) return fail("the tray icon can only be created on the main thread");
  // The id is copied before `spec` is moved into the backend.
  std::string id = spec.id;
  if (trays_.contains(id)) return fail("a tray icon with id " + id + " already exists");
  auto icon = make_system_tray_icon(std::move(spec));
  if (!icon) return fail(icon.error());
  TrayIcon* raw = icon->get();
  trays_.emplace(id, std::move(*icon));
  return raw;
}

TrayIcon* GtkShellApplication::tray_icon(std::string_view id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

Result<std::filesystem::path> GtkShellApplication::app_data_dir() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return fail("cannot find the user's data folder");
  // Only builds the path, e.g. "<user data folder>/<identifier>"; an empty base folder is an
  // error.
  return per_user_folder(base, spec_.identifier);
}

Result<std::filesystem::path> GtkShellApplication::app_cache_dir() {
  const char* base = g_get_user_cache_dir();
  if (!base || !*base) return fail("cannot find the user's cache folder");
  return per_user_folder(base, spec_.identifier);
}

Clipboard& GtkShellApplication::clipboard() {
  // Created here when used before start made it.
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
  if (!protection_) protection_ = make_system_data_protection();
  return *protection_;
}

}  // namespace shell::gtk

namespace shell {

Result<int> run_application(AppSpec spec) {
  // The application is destroyed when this returns, after run's result is taken.
  gtk::GtkShellApplication app(std::move(spec));
  return app.run();
}

}  // namespace shell
