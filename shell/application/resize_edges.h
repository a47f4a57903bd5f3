#pragma once
// Resize edges for a window without a system frame: a band a few pixels wide
// along its border shows the resize cursor, and a press there hands the
// resize to the window manager.
#include <gtk/gtk.h>

#include <optional>

namespace shell::gtk {

inline constexpr int kResizeBand = 5;     // edge width, logical pixels
inline constexpr int kResizeCorner = 16;  // how far a corner reaches along each side

// The edge or corner under (x, y), window coordinates of a `width` x `height`
// window; nullopt inside.
std::optional<GdkWindowEdge> resize_edge_at(int width, int height, double x, double y);

// Gives `window` (whose content is `view`) the edges while `offered()` says
// the window may be resized by the user right now.
using ResizeOffered = bool (*)(gpointer owner);
void apply_resize_edges(GtkWindow* window, GtkWidget* view, ResizeOffered offered, gpointer owner);

}  // namespace shell::gtk
