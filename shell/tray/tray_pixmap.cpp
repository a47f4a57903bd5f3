/*
 * Reorders each RGBA pixel into ARGB bytes, alpha first. A buffer shorter than width × height × 4
 * gives an empty result.
 */
#include "tray_pixmap.h"

namespace shell::tray {

std::vector<std::uint8_t> to_argb32_network_order(const Icon& icon) {
  const std::size_t pixels = static_cast<std::size_t>(icon.width) * icon.height;
  if (icon.rgba.size() < pixels * 4) return {};
  std::vector<std::uint8_t> out(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &icon.rgba[i * 4];
    // For example, the bytes 11 22 33 44 become 44 11 22 33.
    out[i * 4 + 0] = p[3];
    out[i * 4 + 1] = p[0];
    out[i * 4 + 2] = p[1];
    out[i * 4 + 3] = p[2];
  }
  return out;
}

}  // namespace shell::tray
