#include "application/page_restart.h"

#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

TEST(RestartBudget, AFewRestartsInAStretchThenNoneUntilItHasPassed) {
  constexpr std::int64_t s = G_USEC_PER_SEC;
  struct Step {
    std::int64_t at;
    bool allowed;
  };
  // Three restarts within 60 s.
  const Step steps[] = {
      {0, true},       {10 * s, true}, {20 * s, true},  {30 * s, false},  // the fourth within the stretch
      {59 * s, false},  // refused ones do not count, the first is still in the stretch
      {60 * s, true},   // the first has left the stretch
      {61 * s, false}, {70 * s, true}, {200 * s, true}, {201 * s, true}, {202 * s, true}, {203 * s, false},
  };
  RestartBudget budget(3, 60 * s);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at / s);
    EXPECT_EQ(budget.allow(step.at), step.allowed);
  }
}

}  // namespace
}  // namespace shell::gtk
