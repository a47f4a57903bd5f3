/*
 * Turns PNG or ICO bytes into a square RGBA picture of a wanted size. PNG bytes go through whole,
 * and pick_ico_entry cuts an ICO down to its best-fitting entry. load_pixbuf decodes either with
 * gdk-pixbuf. decode_icon then scales the result to size x size, adds alpha and copies the rows
 * out packed.
 */
#include "shell/icon_decode.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "base/glib_handles.h"

#include <cstring>
#include <string>
#include <vector>

namespace shell {

namespace {

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

glib::Ref<GdkPixbuf> load_pixbuf(std::span<const std::uint8_t> bytes) {
  auto loader = glib::Ref<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  glib::Error error;
  if (gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out()) &&
      gdk_pixbuf_loader_close(loader.get(), error.out())) {
    // The loader keeps its own reference to the pixbuf, so a reference is shared here rather than
    // adopted.
    return glib::Ref<GdkPixbuf>::share(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  }
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  return {};
}

// The one ICO entry closest to `size` (exact, else the next larger, else the
// largest) as an icon file of its own, or its PNG data as it stands.
std::optional<std::vector<std::uint8_t>> pick_ico_entry(std::span<const std::uint8_t> file, std::uint32_t size) {
  // An ICO begins with a reserved 0 and type 1; anything else, plain text included, is refused
  // here.
  if (file.size() < 6 || le16(&file[0]) != 0 || le16(&file[2]) != 1) return std::nullopt;
  const std::uint32_t count = le16(&file[4]);
  // Every 16-byte directory entry must lie inside the file before any entry is read.
  if (count == 0 || file.size() < 6 + 16 * std::size_t(count)) return std::nullopt;
  int best = -1;
  std::uint32_t best_size = 0;
  // Entries at least `size` wide beat smaller ones. Among those that fit, the smallest wins; among
  // the rest, the largest wins. Wanting 32 from 16, 48 and 256 gives 48, and wanting 300 gives
  // 256.
  auto better = [&](std::uint32_t s) {
    if (best < 0) return true;
    bool s_fits = s >= size, best_fits = best_size >= size;
    if (s_fits != best_fits) return s_fits;
    return s_fits ? s < best_size : s > best_size;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = &file[6 + 16 * i];
    std::uint32_t width = entry[0] ? entry[0] : 256;
    std::uint32_t length = le32(entry + 8), offset = le32(entry + 12);
    // Checking offset first keeps file.size() - offset from wrapping, and entries with empty or
    // outside data are never picked.
    if (offset > file.size() || length > file.size() - offset || length == 0) continue;
    if (better(width)) {
      best = int(i);
      best_size = width;
    }
  }
  if (best < 0) return std::nullopt;
  const std::uint8_t* entry = &file[6 + 16 * best];
  std::uint32_t length = le32(entry + 8), offset = le32(entry + 12);
  std::span<const std::uint8_t> data = file.subspan(offset, length);
  if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG", 4) == 0) return std::vector(data.begin(), data.end());
  // Otherwise a one-entry ICO is built: a header with type 1 and count 1, the entry's first 12
  // bytes, a data offset of 22 (6 + 16), and then the data.
  std::vector<std::uint8_t> single(6 + 16);
  single[2] = 1;
  single[4] = 1;
  std::memcpy(&single[6], entry, 12);
  single[18] = 22;  // the data follows the one directory entry
  single.insert(single.end(), data.begin(), data.end());
  return single;
}

}  // namespace

std::optional<Icon> decode_icon(std::span<const std::uint8_t> file, std::uint32_t size) {
  if (size == 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> picture;
  if (file.size() >= 8 && std::memcmp(file.data(), "\x89PNG", 4) == 0) {
    picture = std::vector(file.begin(), file.end());
  } else {
    picture = pick_ico_entry(file, size);
  }
  if (!picture) return std::nullopt;
  glib::Ref<GdkPixbuf> pixbuf = load_pixbuf(*picture);
  if (!pixbuf) return std::nullopt;
  // Pictures of another size, such as a 256 entry picked for 300, are scaled bilinearly to size x
  // size.
  if (std::uint32_t(gdk_pixbuf_get_width(pixbuf.get())) != size ||
      std::uint32_t(gdk_pixbuf_get_height(pixbuf.get())) != size) {
    pixbuf =
        glib::Ref<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixbuf.get(), int(size), int(size), GDK_INTERP_BILINEAR));
    if (!pixbuf) return std::nullopt;
  }
  // Gives four channels even to pictures without alpha, so every pixel is 4 bytes.
  auto rgba = glib::Ref<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
  if (!rgba) return std::nullopt;
  Icon icon;
  icon.width = size;
  icon.height = size;
  icon.rgba.resize(std::size_t(size) * size * 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  // Copied row by row, because the pixbuf's rowstride may be wider than size * 4.
  for (std::uint32_t y = 0; y < size; ++y) std::memcpy(&icon.rgba[y * size * 4], pixels + y * stride, size * 4);
  return icon;
}

}  // namespace shell
