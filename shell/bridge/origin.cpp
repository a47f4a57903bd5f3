/*
 * Parses a URI with GLib into a lower-cased scheme and host plus its port, and compares a page's
 * URI against an origin on all three.
 */
#include "bridge/origin.h"

#include <glib.h>

namespace shell {

Origin parse_origin(std::string_view uri) {
  Origin out;
  std::string text(uri);
  // A URI GLib cannot parse leaves `out` as default-constructed.
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return out;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme && host && *host) {
    gchar* s = g_ascii_strdown(scheme, -1);
    gchar* h = g_ascii_strdown(host, -1);
    out.scheme = s;
    out.host = h;
    g_free(s);
    g_free(h);
    out.port = g_uri_get_port(parsed);
    // A userinfo part ("vemora://app@evil/") would make the host ambiguous to readers.
    out.valid = g_uri_get_userinfo(parsed) == nullptr;
  }
  g_uri_unref(parsed);
  return out;
}

bool is_on_origin(const char* uri, const Origin& origin) {
  // An invalid origin never matches, whatever the page.
  if (!uri || !origin.valid) return false;
  Origin page = parse_origin(uri);
  return page.valid && page.scheme == origin.scheme && page.host == origin.host && page.port == origin.port;
}

}  // namespace shell
