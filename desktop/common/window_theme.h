// The main window's colour before its page draws: the page's theme, kept by
// the host from the last run in a small file of its own, since the page's
// storage cannot be read before the page runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "shell/window.h"

namespace vemora {

// The file's name in the application's data folder.
inline constexpr std::string_view kWindowThemeFile = "window-theme";

// The page's canvas in the theme named ("light" or "dark"); nothing for any other name.
std::optional<shell::Rgb> theme_canvas(std::string_view theme);

// The canvas of the theme the file names; nothing when it is missing or names no theme.
std::optional<shell::Rgb> stored_window_background(const std::filesystem::path& file);

// Keeps the theme for the next start (written beside the file, then renamed
// over it); refuses a name that is not a theme.
shell::Status store_window_theme(const std::filesystem::path& file, const std::string& theme);

}  // namespace vemora
