/*
 * Checks resize_edge_at on a 400 x 300 window at each side, each corner, the band's inner boundary
 * and points outside, and that an empty window has no edge.
 */
#include "application/resize_edges.h"

#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

TEST(ResizeEdges, TheBandAlongTheBorderAndItsCorners) {
  struct Case {
    double x, y;
    std::optional<GdkWindowEdge> edge;
  };
  // A 400 x 300 window: a 5-pixel band, corners reaching 16 pixels along each side.
  const Case cases[] = {
      {200, 150, std::nullopt},
      {5, 150, std::nullopt},
      {0, 150, GDK_WINDOW_EDGE_WEST},
      {4.5, 150, GDK_WINDOW_EDGE_WEST},
      {399, 150, GDK_WINDOW_EDGE_EAST},
      {200, 0, GDK_WINDOW_EDGE_NORTH},
      {200, 299, GDK_WINDOW_EDGE_SOUTH},
      {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
      {15, 2, GDK_WINDOW_EDGE_NORTH_WEST},
      {2, 15, GDK_WINDOW_EDGE_NORTH_WEST},
      {16, 2, GDK_WINDOW_EDGE_NORTH},
      {399, 0, GDK_WINDOW_EDGE_NORTH_EAST},
      {0, 299, GDK_WINDOW_EDGE_SOUTH_WEST},
      {399, 299, GDK_WINDOW_EDGE_SOUTH_EAST},
      {390, 297, GDK_WINDOW_EDGE_SOUTH_EAST},
      {397, 290, GDK_WINDOW_EDGE_SOUTH_EAST},
      {-1, 150, std::nullopt},
      {400, 150, std::nullopt},
  };
  // x = 5 falls just inside because the band covers x < 5, while 4.5 is in it. 16 along the top is
  // past the corner's reach, and -1 and 400 lie outside.
  for (const Case& c : cases) EXPECT_EQ(resize_edge_at(400, 300, c.x, c.y), c.edge) << c.x << "," << c.y;
  EXPECT_EQ(resize_edge_at(0, 0, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace shell::gtk
