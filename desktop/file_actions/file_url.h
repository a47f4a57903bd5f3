#pragma once
// `file:` URLs as local paths.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vemora {

// The local path a `file:` URL names, percent escapes decoded. Answers nullopt
// for another scheme, a host other than localhost (a network share is no local
// path here), a relative path or an escaped NUL.
std::optional<std::filesystem::path> file_url_to_path(std::string_view url);

}  // namespace vemora
