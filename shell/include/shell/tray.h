#pragma once
// The notification-area icon and its menu.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace shell {

// An RGBA picture (row-major, 4 bytes per pixel, no padding).
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;  // for Click: pressed or released
};

struct TrayIconSpec {
  std::string id;
  Icon icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string& menu_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // Whether a notification area shows the icon now. An icon nobody shows
  // (no panel, no tray on the desktop) cannot bring anything back.
  virtual bool shown() const = 0;
};

}  // namespace shell
