#pragma once
// Where one stored download lives: attachments/<user>/<file> under the
// application data directory.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/application.h"

namespace vemora {

// 1 to 160 bytes of ASCII letters, digits, `-`, `:` and `_`.
bool is_valid_identifier(std::string_view id);

// The identifier as a folder name: every `:` written as `_`.
std::string identifier_folder(std::string_view id);

// Builds the path only; creates nothing.
std::expected<std::filesystem::path, std::string> attachment_dir(shell::Application& app, std::string_view user_id,
                                                                 std::string_view file_id);

}  // namespace vemora
