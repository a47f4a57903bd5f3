// What the window manager made of our windows, seen through a separate X
// connection, and a poll for states: shared by the real-window tests that look
// at the notification popup. Include it last: Xlib defines macros (Status,
// None, True) that clash with names in other headers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/geometry.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace host_x {

// A separate X connection; used only by a test's checking thread.
class XView {
 public:
  XView() : display_(XOpenDisplay(nullptr)) {}
  ~XView() {
    if (display_) XCloseDisplay(display_);
  }
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;
  bool ok() const { return display_ != nullptr; }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  std::vector<unsigned long> cardinals(Window w, const char* property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display_, w, atom(property), 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
      if (format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
      }
      XFree(data);
    }
    return out;
  }

  std::string utf8_name(Window w) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, w, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &actual, &format,
                           &count, &after, &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return out;
  }

  // The client window whose title is `title`, searched below the root.
  std::optional<Window> find(const std::string& title) { return find_below(DefaultRootWindow(display_), title); }

  struct Placement {
    bool viewable = false;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    bool operator==(const Placement&) const = default;
  };
  Placement placement(Window w) {
    XSync(display_, False);
    Placement p;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, w, &attributes)) return p;
    p.viewable = attributes.map_state == IsViewable;
    p.width = unsigned(attributes.width);
    p.height = unsigned(attributes.height);
    Window child = None;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &p.x, &p.y, &child);
    return p;
  }

  std::vector<unsigned long> wm_state(Window w) { return cardinals(w, "_NET_WM_STATE", XA_ATOM); }

  bool is_or_contains(Window outer, Window inner) {
    for (Window w = inner; w != None;) {
      if (w == outer) return true;
      Window root = None, parent = None, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return false;
      if (children) XFree(children);
      if (w == root) return false;
      w = parent;
    }
    return false;
  }

  Window active_window() {
    auto v = cardinals(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return v.empty() ? None : Window(v[0]);
  }

  Window input_focus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

  // The work area the window manager publishes for the first desktop.
  // The colour the screen shows at (x, y), as red, green and blue.
  std::optional<std::array<int, 3>> screen_pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0);
    const Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    auto channel = [value](unsigned long mask) {
      if (mask == 0) return 0;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      const unsigned long bits = mask >> shift;
      return int(((value & mask) >> shift) * 255 / bits);
    };
    std::array<int, 3> rgb{channel(visual->red_mask), channel(visual->green_mask), channel(visual->blue_mask)};
    XDestroyImage(image);
    return rgb;
  }

  // Paints the desktop beneath every window in one colour (0xRRGGBB on a
  // true-colour screen).
  void paint_root(std::uint32_t rgb) {
    Window root = DefaultRootWindow(display_);
    XSetWindowBackground(display_, root, rgb);
    XClearWindow(display_, root);
    XSync(display_, False);
  }

  std::optional<shell::PhysicalRect> work_area() {
    auto v = cardinals(DefaultRootWindow(display_), "_NET_WORKAREA", XA_CARDINAL);
    if (v.size() < 4) return std::nullopt;
    return shell::PhysicalRect{int(v[0]), int(v[1]), unsigned(v[2]), unsigned(v[3])};
  }

 private:
  std::optional<Window> find_below(Window w, const std::string& title) {
    if (utf8_name(w) == title) return w;
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) found = find_below(children[i], title);
    if (children) XFree(children);
    return found;
  }

  Display* display_;
};

// Polls `ready` until it holds or `limit` has passed (a busy machine may take
// its time).
inline bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

}  // namespace host_x
