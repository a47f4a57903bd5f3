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
// files beside the records of each file, and the temporary files earlier
// versions left in `content` where they provably are no stored file (see
// stored_file.cpp). A temporary file a running store still holds (another
// instance on the same data folder) is left alone, and so is anything that is
// not a regular file or is reached through a link below `attachments`. Best
// effort; returns how many were removed.
std::size_t remove_store_leftovers(const std::filesystem::path& attachments);

// Stores `bytes` as `content/<stored_file_name(name)>` (temporary file, then a
// rename over the old one) and records `name` itself in `filename`.
std::expected<void, std::string> write_stored_file(const std::filesystem::path& folder, std::string_view name,
                                                   std::span<const std::uint8_t> bytes);

// For the tests of stores cut off part-way: when set, the hook runs after each
// piece of the content is written (with the bytes written so far) and once
// the content is renamed into place, before its name is recorded (with its
// size). A test ends the process there, at the point it chose.
namespace store_faults {
enum class Point { ContentWritten, Renamed };
using Hook = void (*)(Point point, std::size_t written);
void set_hook(Hook hook);
}  // namespace store_faults

}  // namespace vemora
