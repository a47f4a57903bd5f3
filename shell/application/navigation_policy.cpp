/*
 * Decides where a web view's navigations go. Pages of the asset origin load in place, and files a
 * page makes for itself are downloaded. Everything else is refused, and links of an external
 * scheme are handed to the desktop when the user clicked them. apply_navigation_policy connects
 * both handlers, and no new window is ever created.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "application/gtk_shell.h"
#include "application/web_view_policies.h"
#include "base/glib_handles.h"

namespace shell::gtk {
namespace {

bool is_external_link(std::string_view uri, const WebViewPolicy& policy) {
  for (const std::string& scheme : policy.external_link_schemes) {
    // A scheme matches case-insensitively only when a ':' follows it: "mailto" matches "MAILTO:x"
    // but not "mailtox:". The size check keeps uri[scheme.size()] in range.
    if (uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
        g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0)
      return true;
  }
  return false;
}

void open_externally(GtkWindow* parent, const char* uri) {
  glib::Error error;
  if (!gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, error.out())) {
    std::fprintf(stderr, "failed to open %s: %s\n", uri, error.message().c_str());
  }
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* app = static_cast<GtkShellApplication*>(data);
  // Other decisions, such as responses, are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view uri = uri_text ? uri_text : "";
  // New-window requests never load in place, not even for asset pages.
  const bool same_view = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;

  if (same_view && app->is_asset_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else if (same_view && (uri.starts_with("blob:" + app->asset_origin() + "/") || uri.starts_with("data:"))) {
    // Files the page made itself (an <a download> of a blob): saved, never shown in place of the page.
    webkit_policy_decision_download(decision);
  } else {
    // Only a user gesture opens another program, so a page cannot launch one by itself.
    if (is_external_link(uri, app->web_view_policy()) && webkit_navigation_action_is_user_gesture(action)) {
      open_externally(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), uri_text);
    }
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning no view means no new window is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void apply_navigation_policy(WebKitWebView* view, GtkShellApplication& app) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &app);
}

}  // namespace shell::gtk
