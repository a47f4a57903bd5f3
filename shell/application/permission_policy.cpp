/*
 * Answers each permission request of a view itself. Only microphone, camera or screen capture
 * asked by a page of the asset origin is granted, and only when every requested device is allowed
 * by the WebViewPolicy; everything else is denied.
 */
#include "application/gtk_shell.h"
#include "application/web_view_policies.h"

namespace shell::gtk {
namespace {

bool media_allowed(WebKitUserMediaPermissionRequest* media, const WebViewPolicy& policy) {
  const bool audio = webkit_user_media_permission_is_for_audio_device(media);
  const bool video = webkit_user_media_permission_is_for_video_device(media);
  const bool screen = webkit_user_media_permission_is_for_display_device(media);
  // A request naming no device is denied rather than passing the check vacuously.
  if (!audio && !video && !screen) return false;
  return (!audio || policy.allow_microphone) && (!video || policy.allow_camera) && (!screen || policy.allow_screen);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* app = static_cast<GtkShellApplication*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && uri && app->is_asset_uri(uri) &&
      media_allowed(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request), app->web_view_policy())) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  // Returning TRUE in both branches means the request is decided here.
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void apply_permission_policy(WebKitWebView* view, GtkShellApplication& app) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &app);
}

}  // namespace shell::gtk
