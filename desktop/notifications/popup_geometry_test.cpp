#include "notifications/popup_geometry.h"

#include <gtest/gtest.h>

namespace vemora {
namespace {

struct GeometryCase {
  const char* name;
  shell::PhysicalRect work_area;
  double scale;
  std::size_t cards;
  PopupGeometry want;
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class PopupGeometryTable : public testing::TestWithParam<GeometryCase> {};

TEST_P(PopupGeometryTable, SizesAndPlaces) {
  const auto& c = GetParam();
  EXPECT_EQ(popup_geometry(c.work_area, c.scale, c.cards), c.want);
}

constexpr shell::PhysicalRect kFullHd{0, 0, 1920, 1040};  // taskbar at the bottom

INSTANTIATE_TEST_SUITE_P(
    Cases, PopupGeometryTable,
    testing::Values(
        GeometryCase{"scale1_one_card", kFullHd, 1.0, 1, {{360, 128}, {1920 - 372, 1040 - 140}}},
        GeometryCase{"scale1_two_cards", kFullHd, 1.0, 2, {{360, 248}, {1548, 1040 - 260}}},
        GeometryCase{"scale1_three_cards", kFullHd, 1.0, 3, {{360, 368}, {1548, 1040 - 380}}},
        // round(12 * 1.25) = 15, 360 * 1.25 = 450, 128 * 1.25 = 160
        GeometryCase{"scale125_one_card", kFullHd, 1.25, 1, {{450, 160}, {1920 - 465, 1040 - 175}}},
        // round(12 * 1.5) = 18, 368 * 1.5 = 552
        GeometryCase{"scale15_three_cards", {0, 0, 2880, 1620}, 1.5, 3, {{540, 552}, {2880 - 558, 1620 - 570}}},
        // 12 * 1.75 = 21, 360 * 1.75 = 630, 128 * 1.75 = 224
        GeometryCase{"scale175_one_card", kFullHd, 1.75, 1, {{630, 224}, {1920 - 651, 1040 - 245}}},
        GeometryCase{"scale2_two_cards", {0, 0, 3840, 2100}, 2.0, 2, {{720, 496}, {3840 - 744, 2100 - 520}}},
        // A second monitor to the right, its work area below a top panel.
        GeometryCase{
            "offset_work_area", {1920, 32, 1280, 992}, 1.0, 1, {{360, 128}, {1920 + 1280 - 372, 32 + 992 - 140}}},
        GeometryCase{"negative_origin", {-1280, -200, 1280, 1024}, 1.0, 2, {{360, 248}, {-372, -200 + 1024 - 260}}},
        // Smaller than the stack plus margins: limited to the area minus the margins.
        GeometryCase{"smaller_than_stack", {0, 0, 300, 200}, 1.0, 3, {{276, 176}, {12, 12}}},
        // Narrower than twice the margin: no width, no height.
        GeometryCase{"narrower_than_margins", {100, 50, 20, 10}, 1.0, 1, {{0, 0}, {100 + 20 - 12, 50 + 10 - 12}}},
        GeometryCase{"empty_work_area", {0, 0, 0, 0}, 1.0, 1, {{0, 0}, {-12, -12}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemora
