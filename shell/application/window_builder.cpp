// A window of the application: a GTK window made from its attributes, holding
// one web view of the asset origin with the application's policies.
#include "application/gtk_shell.h"
#include "application/page_restart.h"
#include "application/resize_edges.h"
#include "application/web_view_policies.h"
#include "base/glib_handles.h"

#include <cstdio>

namespace shell::gtk {

namespace {

void enable_features(WebKitSettings* settings, const std::vector<std::string>& wanted_features) {
  glib::Owned<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    for (const std::string& wanted : wanted_features) {
      if (g_strcmp0(webkit_feature_get_identifier(feature), wanted.c_str()) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, TRUE);
      }
    }
  }
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<GtkShellWindow*>(data)->on_delete();
}
void on_destroy_signal(GtkWidget*, gpointer data) { static_cast<GtkShellWindow*>(data)->on_destroy(); }
gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->on_focus(true);
  return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->on_focus(false);
  return FALSE;
}
gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->on_mapped();
  return FALSE;
}

// The window-manager functions a window offers (its Motif hints): only
// narrowed when the attributes switch one off.
void restrict_functions(GtkWidget* widget, const WindowAttributes& a) {
  int off = 0;
  if (!a.maximizable) off |= GDK_FUNC_MAXIMIZE;
  if (!a.minimizable) off |= GDK_FUNC_MINIMIZE;
  if (!a.closable) off |= GDK_FUNC_CLOSE;
  if (!a.resizable) off |= GDK_FUNC_RESIZE;
  if (off == 0) return;
  auto* functions = new int(GDK_FUNC_ALL | off);  // with ALL set, the other bits are the ones left out
  g_signal_connect_data(
      widget, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
        if (GdkWindow* gdk_window = gtk_widget_get_window(w))
          gdk_window_set_functions(gdk_window, GdkWMFunction(*static_cast<int*>(data)));
      }),
      functions, +[](gpointer data, GClosure*) { delete static_cast<int*>(data); }, GConnectFlags(0));
}

// A hidden window's page waits until the first shown window's page has
// loaded, so the two do not contend while the first one draws; a window shown
// before that loads its page at once.
struct DeferredLoad {
  GWeakRef view;
  std::string uri;
  GObject* first = nullptr;  // cleared if it goes first
  gulong first_handler = 0, map_handler = 0;
};

void run_deferred(DeferredLoad* d) {
  if (d->first) {
    g_signal_handler_disconnect(d->first, d->first_handler);
    g_object_remove_weak_pointer(d->first, reinterpret_cast<gpointer*>(&d->first));
  }
  if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&d->view))) {
    g_signal_handler_disconnect(view, d->map_handler);
    webkit_web_view_load_uri(view, d->uri.c_str());
    g_object_unref(view);
  }
  g_weak_ref_clear(&d->view);
  delete d;
}

void defer_load(WebKitWebView* view, WebKitWebView* first, std::string uri) {
  auto* d = new DeferredLoad{};
  g_weak_ref_init(&d->view, view);
  d->uri = std::move(uri);
  d->first = G_OBJECT(first);
  g_object_add_weak_pointer(d->first, reinterpret_cast<gpointer*>(&d->first));
  d->first_handler =
      g_signal_connect_swapped(first, "load-changed", G_CALLBACK(+[](DeferredLoad* d, WebKitLoadEvent event) {
                                 if (event == WEBKIT_LOAD_FINISHED) run_deferred(d);
                               }),
                               d);
  d->map_handler = g_signal_connect_swapped(view, "map", G_CALLBACK(run_deferred), d);
}

}  // namespace

WebKitWebView* GtkShellApplication::first_shown_view() const {
  for (const auto& [label, window] : windows_) {
    if (!window->destroyed() && gtk_widget_get_visible(GTK_WIDGET(window->gtk_window()))) return window->web_view();
  }
  return nullptr;
}

Result<Window*> GtkShellApplication::create_window(const WindowAttributes& a) {
  if (!is_main_thread()) return fail("windows can only be created on the main thread");
  if (a.label.empty()) return fail("a window needs a label");
  if (windows_.contains(a.label)) return fail("a window labelled " + a.label + " already exists");
  if (auto ready = ensure_web_context(); !ready) return fail(ready.error());

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_application_add_window(gapp_.get(), window);
  gtk_window_set_title(window, a.title.c_str());
  gtk_window_set_default_size(window, int(a.size.width), int(a.size.height));
  // Fixed-size windows stay resizable for GTK and are pinned by hints instead.
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, a.decorations);
  gtk_window_set_deletable(window, a.closable);
  gtk_window_set_keep_above(window, a.always_on_top);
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
  if (!a.resizable) {
    geometry.min_width = geometry.max_width = int(a.size.width);
    geometry.min_height = geometry.max_height = int(a.size.height);
    hints |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
  if (a.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
  } else if (a.background) {
    // The window is mapped, and drawn, before its web view's first frame:
    // in the page's colour, no light flash precedes a dark page.
    auto provider = glib::Ref<GtkCssProvider>::adopt(gtk_css_provider_new());
    char css[64];
    std::snprintf(css, sizeof css, "* { background-color: #%02x%02x%02x; background-image: none; }", a.background->red,
                  a.background->green, a.background->blue);
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  auto owned_settings = glib::Ref<WebKitSettings>::adopt(webkit_settings_new());
  WebKitSettings* settings = owned_settings.get();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  const WebViewPolicy& policy = spec_.web_view;
  webkit_settings_set_enable_media_stream(settings,
                                          policy.allow_microphone || policy.allow_camera || policy.allow_screen);
  if (policy.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  enable_features(settings, policy.enabled_features);
  // A transparent window keeps it: drawn by the CPU over its clear background,
  // the same content did not come out pixel for pixel the same twice.
  if (!policy.accelerated_compositing && !a.transparent)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A hidden window's view shares the web process of the first shown window's
  // view (a related view): one process fewer to start and to keep.
  WebKitWebView* shown = a.visible ? nullptr : first_shown_view();
  auto* view = WEBKIT_WEB_VIEW(
      shown ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", shown, "settings", settings, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "settings", settings, nullptr));
  if (a.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else if (a.background) {
    GdkRGBA colour{a.background->red / 255.0, a.background->green / 255.0, a.background->blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &colour);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto owned = std::make_unique<GtkShellWindow>(*this, a, window, view);
  GtkShellWindow* shell_window = owned.get();
  windows_.emplace(a.label, std::move(owned));
  restrict_functions(widget, a);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), shell_window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy_signal), shell_window);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), shell_window);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), shell_window);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), shell_window);
  // Before the page's own handlers: a press on the edge never reaches the page.
  apply_resize_edges(
      window, GTK_WIDGET(view),
      [](gpointer owner) { return static_cast<GtkShellWindow*>(owner)->offers_resize_edges(); }, shell_window);
  apply_navigation_policy(view, *this);
  apply_permission_policy(view, *this);
  bridge_->attach_view(view, a.label);

  std::string page = a.url;
  while (page.starts_with('/')) page.erase(page.begin());
  std::string uri = asset_origin_ + "/" + page;
  apply_page_restart(view, a.label, uri);
  if (shown && webkit_web_view_is_loading(shown)) {
    defer_load(view, shown, std::move(uri));
  } else {
    webkit_web_view_load_uri(view, uri.c_str());
  }

  if (a.maximized) gtk_window_maximize(window);
  if (a.fullscreen) gtk_window_fullscreen(window);
  if (a.visible) gtk_widget_show(widget);
  return static_cast<Window*>(shell_window);
}

}  // namespace shell::gtk
