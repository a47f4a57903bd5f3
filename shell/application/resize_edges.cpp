/*
 * Adds window-manager resizing to a frameless window through its content view. Motion over a
 * border band sets a resize cursor, a primary press there starts a resize drag, and leaving the
 * view drops the cursor. All three handlers share one heap Edges, freed with the motion handler's
 * connection, and each asks the owner's offered callback before treating the band as an edge.
 */
#include "application/resize_edges.h"

#include "base/glib_handles.h"

namespace shell::gtk {
namespace {

struct Edges {
  GtkWindow* window;
  ResizeOffered offered;
  gpointer owner;
  // nullopt while no resize cursor is set; show_cursor compares against it to skip repeated
  // changes.
  std::optional<GdkWindowEdge> shown;  // the edge whose cursor is set
};

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  // Reached for any value outside the eight edges.
  return "default";
}

// The edge under the pointer at root coordinates, when the edges are offered.
std::optional<GdkWindowEdge> edge_under(Edges& edges, double x_root, double y_root) {
  if (!edges.offered(edges.owner)) return std::nullopt;
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(edges.window));
  if (!top) return std::nullopt;
  int x = 0, y = 0;
  // Root coordinates minus the window's origin give the window coordinates that resize_edge_at
  // expects.
  gdk_window_get_origin(top, &x, &y);
  return resize_edge_at(gdk_window_get_width(top), gdk_window_get_height(top), x_root - x, y_root - y);
}

void show_cursor(Edges& edges, GtkWidget* view, std::optional<GdkWindowEdge> edge) {
  if (edge == edges.shown) return;
  edges.shown = edge;
  GdkWindow* target = gtk_widget_get_window(view);
  if (!target) return;
  // Leaving the band gives the page's own cursor back with the next change
  // the page makes; until then the default arrow shows.
  glib::Ref<GdkCursor> cursor;
  if (edge)
    cursor = glib::Ref<GdkCursor>::adopt(gdk_cursor_new_from_name(gdk_window_get_display(target), cursor_name(*edge)));
  gdk_window_set_cursor(target, cursor.get());
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
  auto& edges = *static_cast<Edges*>(data);
  // While a button is held, motion passes to the page untouched, so a drag that began inside is
  // not taken over.
  if (event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) return FALSE;
  const auto edge = edge_under(edges, event->x_root, event->y_root);
  show_cursor(edges, view, edge);
  // The page sees no motion over the band, so it sets no cursor of its own there.
  return edge.has_value();
}

gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto& edges = *static_cast<Edges*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const auto edge = edge_under(edges, event->x_root, event->y_root);
  if (!edge) return FALSE;
  // The cursor is dropped before the window manager takes the pointer for the drag.
  show_cursor(edges, view, std::nullopt);
  gtk_window_begin_resize_drag(edges.window, *edge, int(event->button), int(event->x_root), int(event->y_root),
                               event->time);
  return TRUE;  // the page does not see a press that resizes
}

gboolean on_leave(GtkWidget* view, GdkEventCrossing*, gpointer data) {
  show_cursor(*static_cast<Edges*>(data), view, std::nullopt);
  return FALSE;
}

}  // namespace

std::optional<GdkWindowEdge> resize_edge_at(int width, int height, double x, double y) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  // Bands of kResizeBand pixels mark the sides, and corners reach kResizeCorner along both sides.
  // In a 400 x 300 window, (15, 2) is north-west and (16, 2) is north. (390, 297) is south-east
  // because 297 >= 295 and 390 >= 384.
  const bool left = x < kResizeBand, right = x >= width - kResizeBand;
  const bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
  const bool near_left = x < kResizeCorner, near_right = x >= width - kResizeCorner;
  const bool near_top = y < kResizeCorner, near_bottom = y >= height - kResizeCorner;
  // Corners are tested before sides, so the band near a corner always resizes diagonally.
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

void apply_resize_edges(GtkWindow* window, GtkWidget* view, ResizeOffered offered, gpointer owner) {
  auto* edges = new Edges{window, offered, owner, std::nullopt};
  // Without these event masks the view would not receive the motion, press and leave events.
  gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect_data(
      view, "motion-notify-event", G_CALLBACK(on_motion), edges,
      +[](gpointer data, GClosure*) { delete static_cast<Edges*>(data); }, GConnectFlags(0));
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), edges);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), edges);
}

}  // namespace shell::gtk
