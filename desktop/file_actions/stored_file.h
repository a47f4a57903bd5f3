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

// Removes what stores cut off part-way (the program killed, the machine
// off) left in the downloaded-file store under `attachments`: the temporary
// files in each `content` folder and beside the records. A temporary file a
// running store still holds (another instance on the same data folder) is
// left alone, and so is anything that is not a regular file. Best effort;
// returns how many were removed.
std::size_t remove_store_leftovers(const std::filesystem::path& attachments);

// Stores `bytes` as `content/<stored_file_name(name)>` (temporary file, then a
// rename over the old one) and records `name` itself in `filename`.
std::expected<void, std::string> write_stored_file(const std::filesystem::path& folder, std::string_view name,
                                                   std::span<const std::uint8_t> bytes);

}  // namespace vemora
