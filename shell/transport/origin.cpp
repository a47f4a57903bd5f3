/*
 * Parses a URI with GLib into lower-cased scheme, host and port, and compares two such origins
 * field by field.
 */
#include "transport/origin.h"

#include <glib.h>

#include "base/glib_handles.h"

namespace shell {

Origin parse_origin(std::string_view uri) {
  Origin out;
  std::string text(uri);
  // Parsing uses no flags, so text that is not an absolute URI gives null and an invalid Origin.
  glib::Owned<GUri, g_uri_unref> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return out;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  if (scheme && host && *host) {
    out.scheme = glib::take_string(g_ascii_strdown(scheme, -1));
    out.host = glib::take_string(g_ascii_strdown(host, -1));
    out.port = g_uri_get_port(parsed.get());
    // A userinfo part ("app://host@evil/") would make the host ambiguous to readers.
    out.valid = g_uri_get_userinfo(parsed.get()) == nullptr;
  }
  return out;
}

bool is_on_origin(const char* uri, const Origin& origin) {
  if (!uri || !origin.valid) return false;
  Origin page = parse_origin(uri);
  return page.valid && page.scheme == origin.scheme && page.host == origin.host && page.port == origin.port;
}

}  // namespace shell
