/*
 * Value types in physical pixels (a point, a size, and a rectangle combining both) compared member
 * by member, plus a monitor record pairing two such rectangles with a name and scale factor.
 */
#pragma once
#include <cstdint>
#include <string>

namespace shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// A rectangle in physical pixels.
struct PhysicalRect {
  // The corner is signed and may be negative; width and height are unsigned, so an extent never
  // drops below zero.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct MonitorInfo {
  std::string name;
  double scale_factor = 1.0;
  PhysicalRect bounds;
  PhysicalRect work_area;
};

}  // namespace shell
