#include "transport/drag_arm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

// Steps: P = primary press, R = release, A = the page asks to move,
// M = motion with the button held, m = motion with it up, N = new document.
// `moves` counts the moves begun.
struct Case {
  const char* name;
  const char* steps;
  int moves;
};

TEST(DragArm, BeginsOnlyOnMotionAfterTheRequestWhileHeld) {
  const Case cases[] = {
      {"press, request, move", "PAM", 1},
      {"motion before the request is ignored, the next one moves", "PMAM", 1},
      {"a plain click never moves", "PAR", 0},
      {"request after the release (click already over)", "PRAM", 0},
      {"double click: the second press asks nothing", "PARPR", 0},
      {"double click, then a drag on the third press", "PARPRPAM", 1},
      {"one request moves once", "PAMMM", 1},
      {"motion with the button up disarms", "PAmM", 0},
      {"a new document drops the request", "PANM", 0},
      {"request without any press", "AM", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DragArm arm;
    int moves = 0;
    std::uint32_t time = 0;
    for (const char* step = c.steps; *step; ++step) {
      switch (*step) {
        case 'P': arm.pressed({1, 10.0, 20.0, ++time}); break;
        case 'R': arm.released(1); break;
        case 'A': arm.arm(); break;
        case 'N': arm.reset(); break;
        case 'M':
        case 'm':
          if (auto begin = arm.moved(*step == 'M')) {
            ++moves;
            EXPECT_EQ(begin->button, 1u);
            EXPECT_EQ(begin->time, time);  // the press that is held, not an older one
            EXPECT_EQ(begin->x_root, 10.0);
          }
          break;
      }
    }
    EXPECT_EQ(moves, c.moves);
  }
}

TEST(DragArm, ReleaseOfAnotherButtonKeepsThePress) {
  DragArm arm;
  arm.pressed({1, 0, 0, 5});
  arm.released(3);
  EXPECT_TRUE(arm.arm());
  EXPECT_TRUE(arm.moved(true));
}

}  // namespace
}  // namespace shell
