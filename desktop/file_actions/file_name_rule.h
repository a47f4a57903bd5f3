#pragma once
// The one check applied to every file name that comes from the page. It keeps
// out what could name anything but one entry of the folder it is written to
// ("/", NUL, control characters, "." and ".."), and nothing this file system
// holds: "notes: final?.txt" is an ordinary name here.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "shell/file_name.h"

namespace vemora {

inline constexpr const char* kInvalidFileName = "文件名无效，无法复制此文件";

// `name` is UTF-8 text. Answers nothing, or kInvalidFileName.
std::expected<void, std::string> validate_file_name(std::string_view name);

// The longest name a file system here takes for one component, in bytes.
inline constexpr std::size_t kMaxStoredNameBytes = shell::kLongestFileName;
// An extension (from the last dot) up to this long is kept when a name is
// shortened; a longer one is taken as part of the name.
inline constexpr std::size_t kMaxKeptExtensionBytes = shell::kLongestKeptExtension;

// The name a file called `name` (valid by validate_file_name) is written under
// on disk: `name` itself when it fits in kMaxStoredNameBytes, otherwise its
// start cut to whole UTF-8 characters with its extension kept, still valid
// (shell::shortened_file_name, the rule downloads are named by too).
// The name shown to the user stays `name`; every place that derives the path of
// a stored or copied file goes through this, so they all find the same file.
std::string stored_file_name(std::string_view name);

}  // namespace vemora
