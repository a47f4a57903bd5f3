/*
 * Copies an Icon's RGBA pixels into a GBytes and wraps them as an 8-bit RGB pixbuf with alpha,
 * rows width*4 bytes apart.
 */
#include "base/pixbuf.h"

namespace shell {

glib::Ref<GdkPixbuf> pixbuf_from_icon(const Icon& icon) {
  // A 2x3 icon needs exactly 24 bytes; any other count gives an empty handle.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return {};
  }
  glib::Bytes bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  return glib::Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                               int(icon.width), int(icon.height), int(icon.width) * 4));
}

}  // namespace shell
