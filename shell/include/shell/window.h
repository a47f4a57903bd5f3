#pragma once
// A top-level window hosting one web view of our asset origin.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/geometry.h"
#include "shell/result.h"

namespace shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// An opaque colour, 8 bits a channel.
struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// Everything a window can be built from. Sizes are logical pixels.
struct WindowAttributes {
  std::string label;
  std::string url = "index.html";  // page path (with optional query) on the asset origin
  std::string title;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;  // window and web view background
  // What the window and its web view show before the page paints (and where
  // the page leaves its background clear); the toolkit's and WebKit's own
  // when unset. Not used by a transparent window.
  std::optional<Rgb> background;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool focused = true;  // takes the focus when first shown
  bool focusable = true;
  bool skip_taskbar = false;
  bool shadow = true;
  bool maximized = false;
  bool fullscreen = false;
  bool center = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  // A window shown again after hide() comes back where it was, unless
  // set_position() placed it meanwhile, and at the size set_size() last asked
  // for; shown away from the pointer, its page no longer keeps the hover it
  // had when the window went.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_focused() = 0;
  // Asks the window to close: the window-event hook sees CloseRequested and may prevent it.
  virtual Status close() = 0;
  virtual Status destroy() = 0;
  // Begins a window move that follows the pointer.
  virtual Status start_dragging() = 0;
  virtual Status set_size(PhysicalSize size) = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<double> scale_factor() = 0;
  // The monitor holding most of the window, if any.
  virtual Result<std::optional<MonitorInfo>> current_monitor() = 0;
  // Where a transparent window's page draws (window coordinates), each area
  // with corners of `corner_radius`. A screen without a compositor shows the
  // clear parts of such a window black, so there the window is cut to these
  // areas (for input too); with a compositor, or with no areas, the window
  // is whole. Followed when a compositor starts or ends. Not for an opaque
  // window.
  virtual Status set_drawn_areas(std::vector<LogicalRect> areas, double corner_radius) = 0;
};

// PageGone: the window's page `page` (Call::page) has ended: another
// document was committed in its place (a navigation or reload), its web
// process ended, or the window is being destroyed. Nothing it started may
// reach the next page.
enum class WindowEventKind { CloseRequested, Destroyed, Focused, PageGone, Other };

// Delivered to the window-event hook on the main thread.
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  bool focused = false;  // for Focused: gained (true) or lost (false)
  // For CloseRequested: set to true to keep the window open.
  bool* prevent_close = nullptr;
  std::uint64_t page = 0;  // for PageGone
};

}  // namespace shell
