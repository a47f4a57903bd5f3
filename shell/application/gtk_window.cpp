#include "application/gtk_shell.h"

#include <algorithm>
#include <cmath>

#include "base/glib_handles.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status  // Xlib's, in the way of shell::Status
#endif

namespace shell::gtk {

namespace {

Status no_window() { return fail("window is already destroyed"); }

int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

GdkDevice* pointer_of(GtkWidget* widget) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace

MonitorInfo monitor_info(GdkMonitor* monitor) {
  MonitorInfo info;
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  info.scale_factor = scale;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  GdkRectangle area;
  auto physical = [scale](const GdkRectangle& r) {
    return PhysicalRect{r.x * scale, r.y * scale, std::uint32_t(std::max(0, r.width) * scale),
                        std::uint32_t(std::max(0, r.height) * scale)};
  };
  gdk_monitor_get_geometry(monitor, &area);
  info.bounds = physical(area);
  gdk_monitor_get_workarea(monitor, &area);
  info.work_area = physical(area);
  return info;
}

GtkShellWindow::GtkShellWindow(GtkShellApplication& app, const WindowAttributes& attributes, GtkWindow* window,
                               WebKitWebView* view)
    : app_(app),
      label_(attributes.label),
      resizable_(attributes.resizable),
      framed_(attributes.decorations),
      fixed_size_(attributes.min_size && attributes.max_size &&
                  attributes.min_size->width == attributes.max_size->width &&
                  attributes.min_size->height == attributes.max_size->height),
      window_(window),
      view_(view),
      transparent_(attributes.transparent) {}

GtkShellWindow::~GtkShellWindow() {
  stop_following_compositor();
  if (window_) {
    GtkWindow* window = window_;
    window_ = nullptr;
    g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (view_) g_signal_handlers_disconnect_matched(view_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gtk_widget_destroy(GTK_WIDGET(window));
  }
}

namespace {

// The areas as whole pixels, each corner rounded by rows of one pixel: a
// pixel is kept when its centre lies inside the corner's circle.
glib::Owned<cairo_region_t, cairo_region_destroy> rounded_region(const std::vector<LogicalRect>& areas,
                                                                 double corner_radius) {
  glib::Owned<cairo_region_t, cairo_region_destroy> region(cairo_region_create());
  for (const LogicalRect& a : areas) {
    const int x = int(std::lround(a.x)), y = int(std::lround(a.y));
    const int width = int(std::lround(a.width)), height = int(std::lround(a.height));
    if (width <= 0 || height <= 0) continue;
    const int r = std::clamp(int(std::lround(corner_radius)), 0, std::min(width, height) / 2);
    for (int row = 0; row < r; ++row) {
      const double dy = r - (row + 0.5);
      const int inset = int(std::lround(r - std::sqrt(double(r) * r - dy * dy)));
      const cairo_rectangle_int_t top{x + inset, y + row, width - 2 * inset, 1};
      const cairo_rectangle_int_t bottom{x + inset, y + height - 1 - row, width - 2 * inset, 1};
      cairo_region_union_rectangle(region.get(), &top);
      cairo_region_union_rectangle(region.get(), &bottom);
    }
    const cairo_rectangle_int_t middle{x, y + r, width, height - 2 * r};
    cairo_region_union_rectangle(region.get(), &middle);
  }
  return region;
}

}  // namespace

Status GtkShellWindow::set_drawn_areas(std::vector<LogicalRect> areas, double corner_radius) {
  if (!window_) return no_window();
  if (!transparent_) return fail("only a transparent window is cut to its drawn areas");
  drawn_areas_ = std::move(areas);
  corner_radius_ = corner_radius;
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  if (screen != followed_screen_) {
    stop_following_compositor();
    followed_screen_ = screen;
    composited_handler_ = g_signal_connect_swapped(
        screen, "composited-changed", G_CALLBACK(+[](GtkShellWindow* self) { self->apply_drawn_areas(); }), this);
  }
  apply_drawn_areas();
  return {};
}

void GtkShellWindow::apply_drawn_areas() {
  if (!window_) return;
  GtkWidget* widget = GTK_WIDGET(window_);
  if (drawn_areas_.empty() || gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
    gtk_widget_shape_combine_region(widget, nullptr);
    gtk_widget_input_shape_combine_region(widget, nullptr);
    return;
  }
  auto region = rounded_region(drawn_areas_, corner_radius_);
  gtk_widget_shape_combine_region(widget, region.get());
  gtk_widget_input_shape_combine_region(widget, region.get());
}

void GtkShellWindow::stop_following_compositor() {
  if (followed_screen_ && composited_handler_) g_signal_handler_disconnect(followed_screen_, composited_handler_);
  followed_screen_ = nullptr;
  composited_handler_ = 0;
}

Status GtkShellWindow::require_window() const { return window_ ? Status{} : no_window(); }

Status GtkShellWindow::show() {
  if (!window_) return no_window();
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!gtk_widget_get_visible(widget)) {
    // Mapped anew, the window would be placed by the window manager as if new.
    if (kept_position_) gtk_window_move(window_, kept_position_->first, kept_position_->second);
    // GTK moves a shown window at once but sends a new size only at its next
    // layout. Hidden before that (a popup that shrinks and empties in one
    // go), the window keeps its old size on the screen, and GTK maps it again
    // at that size: the window manager then places a window of the wrong
    // size, and pushes one too tall for its place up to keep it on the
    // screen. So the window itself gets the asked size and place first.
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window && asked_size_) {
      const auto [width, height] = *asked_size_;
      if (kept_position_)
        gdk_window_move_resize(gdk_window, kept_position_->first, kept_position_->second, width, height);
      else
        gdk_window_resize(gdk_window, width, height);
    }
  }
  kept_position_.reset();
  gtk_widget_show(widget);
  return {};
}

Status GtkShellWindow::hide() {
  if (!window_) return no_window();
  GtkWidget* widget = GTK_WIDGET(window_);
  if (gtk_widget_get_visible(widget)) {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    // A maximized or full-screen window is placed by its state, not kept here.
    const bool placed_by_state =
        gdk_window && (gdk_window_get_state(gdk_window) &
                       (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED));
    if (!placed_by_state) {
      int x = 0, y = 0;
      gtk_window_get_position(window_, &x, &y);
      kept_position_ = std::pair{x, y};
    }
  }
  gtk_widget_hide(widget);
  return {};
}

Result<bool> GtkShellWindow::is_visible() {
  if (!window_) return fail("window is already destroyed");
  return bool(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Result<bool> GtkShellWindow::is_minimized() {
  if (!window_) return fail("window is already destroyed");
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk_window) return false;
  return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Status GtkShellWindow::minimize() {
  if (!window_) return no_window();
  gtk_window_iconify(window_);
  return {};
}

Status GtkShellWindow::unminimize() {
  if (!window_) return no_window();
  gtk_window_deiconify(window_);
  return {};
}

Status GtkShellWindow::toggle_maximize() {
  if (!window_) return no_window();
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
  return {};
}

Status GtkShellWindow::set_focus() {
  if (!window_) return no_window();
  // Raises the window and asks the window manager for the keyboard focus,
  // with the time of the user's action: the event being handled, else the
  // time a launch handed over, else (a click in a panel of another program,
  // a launch from a terminal) the X server's time now. With no time at all a
  // window manager's focus-stealing prevention may leave the window behind.
  guint32 time = gtk_get_current_event_time();
  if (time == GDK_CURRENT_TIME) time = app_.activation_time();
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
    if (time == GDK_CURRENT_TIME) time = gdk_x11_get_server_time(gdk_window);
    // The action was the user's, in whichever program it happened.
    gdk_x11_window_set_user_time(gdk_window, time);
  }
#endif
  gtk_window_present_with_time(window_, time);
  if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Result<bool> GtkShellWindow::is_focused() {
  if (!window_) return fail("window is already destroyed");
  return bool(gtk_window_is_active(window_));
}

bool GtkShellWindow::close_allowed() {
  bool prevent = false;
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  event.prevent_close = &prevent;
  app_.window_event(*this, event);
  return !prevent;
}

Status GtkShellWindow::close() {
  if (!window_) return no_window();
  if (close_allowed() && window_) gtk_widget_destroy(GTK_WIDGET(window_));
  return {};
}

Status GtkShellWindow::destroy() {
  if (!window_) return no_window();
  gtk_widget_destroy(GTK_WIDGET(window_));
  return {};
}

Status GtkShellWindow::start_dragging() {
  if (!window_) return no_window();
  // The one drag path: the move begins on the next motion with the pressed
  // button still held, from the press the transport remembers.
  if (!app_.arm_drag(view_)) return fail("no button is held to drag the window with");
  return {};
}

Status GtkShellWindow::set_size(PhysicalSize size) {
  if (!window_) return no_window();
  const int scale = scale_of(window_);
  const int width = std::max(1, int(size.width) / scale), height = std::max(1, int(size.height) / scale);
  // A window the user cannot resize is pinned to its new size by the hints.
  if (!resizable_) {
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(window_, width, height);
  asked_size_ = std::pair{width, height};
  return {};
}

Status GtkShellWindow::set_position(PhysicalPosition position) {
  if (!window_) return no_window();
  const int scale = scale_of(window_);
  const int x = position.x / scale, y = position.y / scale;
  if (gtk_widget_get_visible(GTK_WIDGET(window_)))
    kept_position_.reset();
  else
    kept_position_ = std::pair{x, y};
  gtk_window_move(window_, x, y);
  return {};
}

Result<PhysicalSize> GtkShellWindow::inner_size() {
  if (!window_) return fail("window is already destroyed");
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  const int scale = scale_of(window_);
  return PhysicalSize{std::uint32_t(width * scale), std::uint32_t(height * scale)};
}

Result<PhysicalPosition> GtkShellWindow::outer_position() {
  if (!window_) return fail("window is already destroyed");
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  const int scale = scale_of(window_);
  return PhysicalPosition{x * scale, y * scale};
}

Result<double> GtkShellWindow::scale_factor() {
  if (!window_) return fail("window is already destroyed");
  return double(scale_of(window_));
}

Result<std::optional<MonitorInfo>> GtkShellWindow::current_monitor() {
  if (!window_) return fail("window is already destroyed");
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::optional<MonitorInfo>{};
  return std::optional<MonitorInfo>{monitor_info(monitor)};
}

bool GtkShellWindow::on_delete() {
  // true keeps the window.
  return !close_allowed();
}

void GtkShellWindow::on_destroy() {
  if (!window_) return;
  stop_following_compositor();
  window_ = nullptr;
  if (std::uint64_t page = view_ ? app_.page_of(view_) : 0) {
    WindowEvent gone;
    gone.kind = WindowEventKind::PageGone;
    gone.page = page;
    app_.window_event(*this, gone);
  }
  WindowEvent event;
  event.kind = WindowEventKind::Destroyed;
  app_.window_event(*this, event);
  app_.window_destroyed(*this);
}

void GtkShellWindow::on_focus(bool focused) {
  WindowEvent event;
  event.kind = WindowEventKind::Focused;
  event.focused = focused;
  app_.window_event(*this, event);
}

void GtkShellWindow::on_mapped() {
  if (!window_ || !view_) return;
  GdkDevice* pointer = pointer_of(GTK_WIDGET(view_));
  if (!pointer) return;
  // Over one of this window's own surfaces the window system reports the
  // crossing itself; with a button held the pointer is grabbed elsewhere.
  GdkModifierType buttons = GdkModifierType(0);
  gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(window_)), nullptr, &buttons);
  if (buttons & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) return;
  GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
  if (under && gdk_window_get_effective_toplevel(under) == gtk_widget_get_window(GTK_WIDGET(window_))) return;
  send_pointer_leave();
}

void GtkShellWindow::send_pointer_leave() {
  GtkWidget* widget = GTK_WIDGET(view_);
  GdkWindow* surface = widget ? gtk_widget_get_window(widget) : nullptr;
  GdkDevice* pointer = widget ? pointer_of(widget) : nullptr;
  if (!surface || !pointer || !gtk_widget_get_mapped(widget)) return;
  // A point just outside the view: WebKit takes the crossing event's point
  // as the pointer's and updates the page's hover from it.
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  const double x = gtk_widget_get_has_window(widget) ? -1 : allocation.x - 1;
  const double y = gtk_widget_get_has_window(widget) ? -1 : allocation.y - 1;
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(surface, int(x), int(y), &root_x, &root_y);
  GdkEvent* event = gdk_event_new(GDK_LEAVE_NOTIFY);
  event->crossing.window = GDK_WINDOW(g_object_ref(surface));
  event->crossing.send_event = TRUE;
  event->crossing.time = GDK_CURRENT_TIME;
  event->crossing.x = x;
  event->crossing.y = y;
  event->crossing.x_root = root_x;
  event->crossing.y_root = root_y;
  event->crossing.mode = GDK_CROSSING_NORMAL;
  event->crossing.detail = GDK_NOTIFY_NONLINEAR;
  gdk_event_set_device(event, pointer);
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

bool GtkShellWindow::offers_resize_edges() const {
  if (!window_ || framed_ || !resizable_ || fixed_size_) return false;
  if (gtk_window_is_maximized(window_)) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk_window && !(gdk_window_get_state(gdk_window) & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED));
}

}  // namespace shell::gtk
