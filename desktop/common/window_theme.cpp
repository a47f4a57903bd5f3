/*
 * Maps a stored theme name to its canvas colour and keeps the name in a file written to a staged
 * copy, then renamed over it, so a reader sees the old text or the new one whole.
 */
#include "common/window_theme.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vemora {

std::optional<shell::Rgb> theme_canvas(std::string_view theme) {
  // The stylesheet's `--canvas` of each theme.
  if (theme == "dark") return shell::Rgb{0x1f, 0x1f, 0x1f};
  if (theme == "light") return shell::Rgb{0xf5, 0xf7, 0xfb};
  return std::nullopt;
}

std::optional<shell::Rgb> stored_window_background(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // At most fifteen bytes are read and compared whole, so a trailing newline or extra text names
  // no theme.
  char text[16] = {};
  in.read(text, sizeof text - 1);
  return theme_canvas(std::string_view(text, static_cast<std::size_t>(in.gcount())));
}

shell::Status store_window_theme(const std::filesystem::path& file, const std::string& theme) {
  // Unknown names are refused before anything touches the disk.
  if (!theme_canvas(theme)) return shell::fail("未知的主题");
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  const std::filesystem::path staged = file.string() + ".new";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << theme;
    out.flush();
    if (!out) {
      std::filesystem::remove(staged, error);
      return shell::fail("无法保存窗口主题");
    }
  }
  std::filesystem::rename(staged, file, error);
  if (error) {
    std::filesystem::remove(staged, error);
    return shell::fail("无法保存窗口主题");
  }
  return {};
}

}  // namespace vemora
