#pragma once
// The one check applied to every file name that comes from the page. The rules
// are those of the strictest common file system, so a name stored here can be
// carried to any of the user's devices.
#include <expected>
#include <string>
#include <string_view>

namespace vemora {

inline constexpr const char* kInvalidFileName = "文件名无效，无法复制此文件";

// `name` is UTF-8 text. Answers nothing, or kInvalidFileName.
std::expected<void, std::string> validate_file_name(std::string_view name);

}  // namespace vemora
