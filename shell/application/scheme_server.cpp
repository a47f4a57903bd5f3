// The asset origin: the application's scheme, answered from its asset handler.
#include <memory>
#include <string>

#include "application/gtk_shell.h"
#include "base/glib_handles.h"

namespace shell::gtk {
namespace {

// Fails a request with a not-found GIO error carrying `why`; the error is freed when this returns.
void finish_not_found(WebKitURISchemeRequest* request, const std::string& why) {
  glib::Owned<GError, g_error_free> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // Every request of the registered scheme goes to the application's serve_asset.
  static_cast<GtkShellApplication*>(data)->serve_asset(request);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, GtkShellApplication& app, const std::string& scheme) {
  // Also marks the scheme as secure and CORS-enabled in the context's security manager.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool GtkShellApplication::is_asset_uri(std::string_view uri) const {
  const std::string prefix = asset_origin_ + "/";
  return uri == asset_origin_ || uri.starts_with(prefix);
}

void GtkShellApplication::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Requests outside the origin, or with no asset handler, fail as not found.
  if (!uri || !is_asset_uri(uri) || !spec_.assets) {
    finish_not_found(request, "not found");
    return;
  }
  AssetResponse answer = spec_.assets(path ? path : "/", asset_origin_);
  // Every status other than 200, and a missing body, reach WebKit as not found.
  if (answer.status != 200 || !answer.body) {
    finish_not_found(request, std::string(path ? path : "/") + " not found");
    return;
  }
  // The bytes stay owned by the asset table's cache; the stream keeps them alive.
  auto* keep = new std::shared_ptr<const std::string>(answer.body);
  // The free function deletes the heap copy of the shared pointer once the last reference to the
  // bytes goes.
  glib::Bytes bytes(g_bytes_new_with_free_func(
      answer.body->data(), answer.body->size(),
      +[](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, keep));
  auto stream = glib::Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = glib::Ref<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), gint64(answer.body->size())));
  // Always 200 here, since every other status ended above.
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Replacing after the handler's headers makes content_type win over any Content-Type among them.
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace shell::gtk
