/*
 * Checks that only the exact names light and dark yield a canvas, that a stored theme reads back,
 * and that a refused name leaves the old file and no staged copy.
 */
#include "common/window_theme.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vemora {
namespace {

struct TempDir {
  // The folder name joins the run's random seed and the test's name, so tests and runs do not
  // share files; the destructor removes the whole tree.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("window-theme-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
};

void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(WindowTheme, TheFileNamesTheCanvasOfItsTheme) {
  TempDir dir;
  const auto file = dir.path / kWindowThemeFile;
  struct Case {
    const char* text;
    std::optional<shell::Rgb> want;
  };
  // A different case, a trailing newline and joined names all yield nothing.
  const Case cases[] = {
      {"light", shell::Rgb{0xf5, 0xf7, 0xfb}},
      {"dark", shell::Rgb{0x1f, 0x1f, 0x1f}},
      {"", std::nullopt},
      {"Light", std::nullopt},
      {"light\n", std::nullopt},
      {"lightdark", std::nullopt},
  };
  for (const auto& c : cases) {
    write(file, c.text);
    auto got = stored_window_background(file);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->red, c.want->red) << c.text;
      EXPECT_EQ(got->green, c.want->green) << c.text;
      EXPECT_EQ(got->blue, c.want->blue) << c.text;
    }
  }
  EXPECT_FALSE(stored_window_background(dir.path / "missing").has_value());
}

TEST(WindowTheme, AStoredThemeIsReadBackAndAnUnknownOneRefused) {
  TempDir dir;
  // The data folder does not exist yet, so storing must create it.
  const auto file = dir.path / "data" / kWindowThemeFile;
  ASSERT_TRUE(store_window_theme(file, "light").has_value());
  EXPECT_EQ(stored_window_background(file)->red, 0xf5);
  ASSERT_TRUE(store_window_theme(file, "dark").has_value());
  EXPECT_EQ(stored_window_background(file)->red, 0x1f);
  // A path-like name fails the name check before any write, so the dark theme stays.
  auto refused = store_window_theme(file, "../../x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "未知的主题");
  EXPECT_EQ(stored_window_background(file)->red, 0x1f);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}

}  // namespace
}  // namespace vemora
