#pragma once
// The rules a web view of the application follows besides loading the asset
// origin: where its navigations may go and what its pages may ask for.
#include <webkit2/webkit2.h>

namespace shell::gtk {

class GtkShellApplication;

// Keeps the view on the asset origin: links a user clicks to the web go to
// the desktop's own application, files the page made itself are downloaded,
// every other navigation and every new window is refused.
void apply_navigation_policy(WebKitWebView* view, GtkShellApplication& app);
// Grants a page of the asset origin the media the policy allows; refuses every
// other permission request.
void apply_permission_policy(WebKitWebView* view, GtkShellApplication& app);

}  // namespace shell::gtk
