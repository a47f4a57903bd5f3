/*
 * Checks the byte reordering on a two-pixel picture, and that short or empty pictures give no
 * pixmap.
 */
#include "tray_pixmap.h"

#include <gtest/gtest.h>

namespace shell::tray {
namespace {

TEST(TrayPixmap, RgbaBecomesArgbInNetworkOrder) {
  Icon icon{2, 1, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xFF}};
  EXPECT_EQ(to_argb32_network_order(icon), (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC}));
}

TEST(TrayPixmap, APictureShorterThanItsSizeGivesNoPixmap) {
  // A two by two picture needs 16 bytes, so 15 is one short.
  EXPECT_TRUE(to_argb32_network_order(Icon{2, 2, std::vector<std::uint8_t>(15)}).empty());
  EXPECT_TRUE(to_argb32_network_order(Icon{}).empty());
}

}  // namespace
}  // namespace shell::tray
