/*
 * Computes the popup's physical-pixel size and its place at the bottom-right of a work area. The
 * logical constants are scaled and rounded, and the size is clamped to the area minus two margins.
 * The box is then placed a margin in from the right and bottom edges. All arithmetic runs in int64
 * with saturation, so extreme scales or areas end at the uint32 size or int32 position limits
 * instead of overflowing.
 */
#include "notifications/popup_geometry.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vemora {

namespace {

// Rounds half away from zero and saturates into [lo, hi]; NaN gives 0.
std::int64_t round_saturating(double value, std::int64_t lo, std::int64_t hi) {
  // NaN fails both comparisons below and would reach the cast, so it is answered first.
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // Bounds are compared in double before casting, so a rounded value outside int64 is never cast.
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(r);
}

std::int32_t saturate_i32(std::int64_t v) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

}  // namespace

PopupGeometry popup_geometry(const shell::PhysicalRect& work_area, double scale, std::size_t cards) {
  constexpr std::int64_t u32_max = std::numeric_limits<std::uint32_t>::max();
  // The margin stays signed, so a negative scale gives a negative margin rather than a clamped
  // one.
  const std::int64_t m = round_saturating(kPopupMargin * scale, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max());
  std::int64_t w = round_saturating(kPopupWidth * scale, 0, u32_max);
  std::int64_t h =
      round_saturating((kPopupCardHeight * static_cast<double>(cards) + kPopupExtraHeight) * scale, 0, u32_max);

  const auto room = [&](std::uint32_t extent) {
    // Extent minus both margins, clamped to [0, u32_max]; width 300 with margin 12 leaves 276.
    const std::int64_t r = static_cast<std::int64_t>(extent) - 2 * m;
    return r < 0 ? 0 : (r > u32_max ? u32_max : r);
  };
  w = std::min(w, room(work_area.width));
  h = std::min(h, room(work_area.height));

  PopupGeometry g;
  g.size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  // Right edge minus width and margin: 1920 - (360 + 12) = 1548; an empty area gives 0 - (0 + 12)
  // = -12.
  g.position = {saturate_i32(static_cast<std::int64_t>(work_area.x) + work_area.width - (w + m)),
                saturate_i32(static_cast<std::int64_t>(work_area.y) + work_area.height - (h + m))};
  return g;
}

}  // namespace vemora
