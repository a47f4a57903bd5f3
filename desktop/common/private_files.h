#pragma once
// Folders and files of this program that hold the user's data (decrypted
// downloads, the message cache, the identity key, staged clipboard copies):
// readable by this user only, whatever the process's umask.
#include <filesystem>
#include <system_error>

namespace vemora {

inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates `path` and every missing parent with kPrivateDirMode. Folders that
// exist already keep their mode. An error when a part of the path is not a
// folder or cannot be made.
std::error_code create_private_directories(const std::filesystem::path& path);

// Sets kPrivateDirMode on an existing folder that is not a symbolic link.
// Nothing happens for a path that is missing, not a folder, or a link.
std::error_code restrict_directory(const std::filesystem::path& path);

// Sets kPrivateFileMode on an existing regular file (a link is not followed).
// Nothing happens for a missing path.
std::error_code restrict_file(const std::filesystem::path& path);

}  // namespace vemora
