/*
 * Reads size and modification time with stat, refusing unreadable paths, folders, symbolic links
 * and pre-1970 times.
 */
#include "file_actions/file_fingerprint.h"

#include <sys/stat.h>

namespace vemora {

std::expected<FileFingerprint, std::string> file_fingerprint(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("文件不可读取，请重新添加");
  struct stat lst {};
  // stat follows links; only lstat shows the path itself is one.
  const bool is_link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  if (S_ISDIR(st.st_mode) || is_link) return std::unexpected("暂不支持发送文件夹，请先压缩为文件");
  if (st.st_mtim.tv_sec < 0) return std::unexpected("文件时间无效");
  FileFingerprint fp;
  fp.size = static_cast<std::uint64_t>(st.st_size);
  // 2 s and 5 ns give 2000000005 ns.
  fp.modified = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  return fp;
}

}  // namespace vemora
