#pragma once
// One stored download: its folder holds `content/<name>` and the `filename`
// record naming which file in `content` is served.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vemora {

// The absolute path of the content file that `filename` names (under the
// name stored_file_name gives it).
std::expected<std::filesystem::path, std::string> resolve_stored_file(const std::filesystem::path& folder);

// Stores `bytes` as `content/<stored_file_name(name)>` (temporary file, then a
// rename over the old one) and records `name` itself in `filename`.
std::expected<void, std::string> write_stored_file(const std::filesystem::path& folder, std::string_view name,
                                                   std::span<const std::uint8_t> bytes);

}  // namespace vemora
