#pragma once
// The size and last write time that identify a file's content.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vemora {

struct FileFingerprint {
  std::uint64_t size = 0;
  unsigned __int128 modified = 0;  // nanoseconds since 1970-01-01 00:00:00 UTC
  bool operator==(const FileFingerprint&) const = default;
};

// Refuses folders and symbolic links (the path itself being a link).
std::expected<FileFingerprint, std::string> file_fingerprint(const std::filesystem::path& path);

}  // namespace vemora
