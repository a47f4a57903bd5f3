#pragma once
// Size and place of the popup on a work area, in physical pixels.
#include <cstddef>

#include "shell/geometry.h"

namespace vemora {

// Logical pixels at scale 1: the page draws each card 112 high with 8 between
// and 8 around the stack, so n cards need 360 x (120 n + 8).
inline constexpr double kPopupWidth = 360;
inline constexpr double kPopupCardHeight = 120;
inline constexpr double kPopupExtraHeight = 8;
inline constexpr double kPopupMargin = 12;
// The corner radius of a card as the page draws it.
inline constexpr double kPopupCardRadius = 12;

struct PopupGeometry {
  shell::PhysicalSize size;
  shell::PhysicalPosition position;
  bool operator==(const PopupGeometry&) const = default;
};

// The popup for `cards` cards at the bottom-right corner of `work_area`,
// a margin away from its right and bottom edges and never larger than the work
// area minus the margins.
PopupGeometry popup_geometry(const shell::PhysicalRect& work_area, double scale_factor, std::size_t cards);

}  // namespace vemora
