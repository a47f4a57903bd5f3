#include "clipboard/clipboard_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/private_files.h"
#include "common/unique_fd.h"
#include "file_actions/file_name_rule.h"
#include "file_actions/store_io.h"
#include "file_actions/text_rules.h"

namespace vemora {
namespace {

constexpr const char* kNoClipboard = "无法访问系统剪贴板，请重试";

// The folder `name` in `parent` when it is a folder of this user, not a link.
int open_own_dir_at(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Creates `name` in the open folder `dir` as a new private file holding `bytes`.
bool write_new_file_at(int dir, const std::string& name, std::span<const std::uint8_t> bytes) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes);
  return (::close(fd) == 0) && written;
}

}  // namespace

// The clipboard is reached anew before each write: a failure leaves nothing
// behind, so the next copy simply tries again.
std::expected<void, std::string> write_text_to_clipboard(shell::Clipboard& clipboard, std::string_view text) {
  if (!clipboard.open()) return std::unexpected(kNoClipboard);
  if (!clipboard.write_text(text)) return std::unexpected("复制失败，请稍后重试");
  return {};
}

std::expected<void, std::string> write_file_to_clipboard(shell::Clipboard& clipboard,
                                                         const std::filesystem::path& path) {
  if (!clipboard.open()) return std::unexpected(kNoClipboard);
  if (!clipboard.write_files({path})) return std::unexpected("复制文件失败，请稍后重试");
  return {};
}

std::expected<void, std::string> stage_clipboard_file(shell::Clipboard& clipboard, const std::filesystem::path& staging,
                                                      std::string_view name, std::span<const std::uint8_t> bytes) {
  if (auto ok = validate_file_name(name); !ok) return std::unexpected(ok.error());
  constexpr const char* kNoStaging = "无法创建文件缓存目录，请检查磁盘空间和权限";
  // The cache folder may be a link (moved to another disk); below it, the
  // staging folder and each copy's folder are folders of this user reached
  // one by one from an open folder, so no link planted there is followed.
  if (create_private_directories(staging.parent_path())) return std::unexpected(kNoStaging);
  const UniqueFd cache(::open(staging.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cache.get() < 0) return std::unexpected(kNoStaging);
  const std::string staging_name = staging.filename().native();
  if (::mkdirat(cache.get(), staging_name.c_str(), kPrivateDirMode) != 0 && errno != EEXIST)
    return std::unexpected(kNoStaging);
  const UniqueFd stage(open_own_dir_at(cache.get(), staging_name.c_str()));
  if (stage.get() < 0) return std::unexpected(kNoStaging);

  std::string folder_name;
  bool made = false;
  for (int attempt = 0; attempt < 64 && !made; ++attempt) {
    folder_name = "file-" + random_alnum(6);
    if (::mkdirat(stage.get(), folder_name.c_str(), kPrivateDirMode) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (!made) return std::unexpected("无法准备文件，请检查磁盘空间和权限");
  const UniqueFd folder(open_own_dir_at(stage.get(), folder_name.c_str()));
  if (folder.get() < 0) return std::unexpected("无法准备文件，请检查磁盘空间和权限");

  // A name longer than the file system takes goes on disk shortened, as the
  // store does; what is pasted is that file.
  const std::string file_name = stored_file_name(name);
  auto discard = [&] {
    ::unlinkat(folder.get(), file_name.c_str(), 0);
    ::unlinkat(stage.get(), folder_name.c_str(), AT_REMOVEDIR);
  };
  if (!write_new_file_at(folder.get(), file_name, bytes)) {
    discard();
    return std::unexpected("无法写入文件，请检查磁盘空间和权限");
  }
  if (auto ok = write_file_to_clipboard(clipboard, staging / folder_name / file_name); !ok) {
    discard();
    return ok;
  }
  return {};
}

std::expected<void, std::string> copy_text_to_clipboard(shell::Clipboard& clipboard, std::string_view text) {
  return write_text_to_clipboard(clipboard, text);
}

std::expected<void, std::string> copy_file_to_clipboard(shell::Application& app, const RawRequest& request) {
  const std::string* header = request.header("x-vemora-filename");
  if (!header || !is_header_text(*header)) return std::unexpected("缺少文件名，无法复制");
  const std::string name = percent_decode(*header);
  if (!is_valid_utf8(name)) return std::unexpected("文件名编码无效");
  if (auto ok = validate_file_name(name); !ok) return std::unexpected(ok.error());
  if (!request.raw) return std::unexpected("文件数据无效，无法复制");
  auto cache = app.app_cache_dir();
  if (!cache) return std::unexpected("无法访问文件缓存目录");
  std::error_code ec;
  const auto staging = std::filesystem::absolute(*cache, ec) / "clipboard";
  if (ec) return std::unexpected("无法访问文件缓存目录");
  return stage_clipboard_file(app.clipboard(), staging, name, request.bytes);
}

}  // namespace vemora
