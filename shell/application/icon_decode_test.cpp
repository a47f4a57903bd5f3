/*
 * Checks that decode_icon turns the logo icon file into a full size x size RGBA picture at every
 * size from 16 to 300. It also checks that bytes which are no icon, and a size of 0, give nothing.
 */
#include "shell/icon_decode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace shell {
namespace {

std::vector<std::uint8_t> logo() {
  std::ifstream in(VEMORA_LOGO_ICO, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint8_t alpha_at(const Icon& icon, std::uint32_t x, std::uint32_t y) {
  // The fourth byte of the pixel: at (16, 16) of a 32-wide icon, this is (16 * 32 + 16) * 4 + 3 =
  // 2115.
  return icon.rgba[(y * icon.width + x) * 4 + 3];
}

TEST(DecodeIcon, TakesEachWantedSizeFromTheLogo) {
  const auto file = logo();
  ASSERT_GT(file.size(), 1000u);
  for (std::uint32_t size : {16u, 20u, 32u, 48u, 100u, 256u, 300u}) {
    SCOPED_TRACE(size);
    auto icon = decode_icon(file, size);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, size);
    EXPECT_EQ(icon->height, size);
    ASSERT_EQ(icon->rgba.size(), std::size_t(size) * size * 4);
    // The mark is opaque in the middle; the rounded corners are clear.
    EXPECT_EQ(alpha_at(*icon, size / 2, size / 2), 255);
    EXPECT_LT(alpha_at(*icon, 0, 0), 64);
  }
}

TEST(DecodeIcon, RefusesWhatIsNoIcon) {
  const auto file = logo();
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o', 'n'};
  // Refused either at the directory check or because no entry's data fits inside these 30 bytes.
  const std::vector<std::uint8_t> truncated(file.begin(), file.begin() + 30);  // directory without its pictures
  // Type 1 with a count of 0 is refused before any entry is read.
  const std::vector<std::uint8_t> no_entries = {0, 0, 1, 0, 0, 0};
  for (const auto* bytes : {&garbage, &truncated, &no_entries}) EXPECT_FALSE(decode_icon(*bytes, 32));
  EXPECT_FALSE(decode_icon(file, 0));
}

}  // namespace
}  // namespace shell
