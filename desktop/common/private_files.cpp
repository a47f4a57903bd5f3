/*
 * Makes missing folders with owner-only mode, parents first, and tightens existing folders and
 * files through a descriptor opened on the object itself, so the mode change hits the object that
 * was checked.
 */
#include "common/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vemora {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Opens `path` without following a final link, then sets `mode` when the
// object is of the wanted type. ENOENT and other types are not errors.
std::error_code restrict_mode(const std::filesystem::path& path, int open_flags, bool want_dir, unsigned mode) {
  // O_NOFOLLOW turns a final link into ELOOP, and O_NONBLOCK keeps the open of a FIFO from waiting
  // for a writer.
  const int fd = ::open(path.c_str(), open_flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return {};
    return last_error();
  }
  std::error_code error;
  struct stat st {};
  // Only the wanted type is changed, and only when its twelve mode bits differ: a folder at 0755
  // becomes 0700, one at 0700 is left alone.
  if (::fstat(fd, &st) != 0) {
    error = last_error();
  } else if ((want_dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && (st.st_mode & 07777) != mode &&
             ::fchmod(fd, mode) != 0) {
    error = last_error();
  }
  ::close(fd);
  return error;
}

}  // namespace

std::error_code create_private_directories(const std::filesystem::path& path) {
  std::error_code error;
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::directory) return {};
  if (status.type() != std::filesystem::file_type::not_found) {
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  }
  const auto parent = path.parent_path();
  // Recursion ends at the root, whose parent is itself, or at the empty parent of a relative path.
  if (!parent.empty() && parent != path) {
    if (auto e = create_private_directories(parent)) return e;
  }
  // EEXIST passes when the folder appeared meanwhile; the next check still demands a folder.
  if (::mkdir(path.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return last_error();
  if (!std::filesystem::is_directory(path, error)) {
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

std::error_code restrict_directory(const std::filesystem::path& path) {
  return restrict_mode(path, O_RDONLY | O_DIRECTORY, true, kPrivateDirMode);
}

std::error_code restrict_file(const std::filesystem::path& path) {
  return restrict_mode(path, O_RDONLY, false, kPrivateFileMode);
}

}  // namespace vemora
