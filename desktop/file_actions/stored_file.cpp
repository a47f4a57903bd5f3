#include "file_actions/stored_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/private_files.h"
#include "common/unique_fd.h"
#include "file_actions/file_name_rule.h"
#include "file_actions/store_io.h"
#include "file_actions/text_rules.h"

namespace vemora {
namespace {

// The store folder of one file is attachments/<user>/<file>. The user may
// have moved `attachments` itself (to another disk) and linked it, so it may
// be a link to a folder; the folders below it are made by the store only and
// must be folders of ours, not links leading somewhere else.
bool is_store_root(const std::filesystem::path& attachments) {
  std::error_code ec;
  return std::filesystem::status(attachments, ec).type() == std::filesystem::file_type::directory;
}

bool store_chain_is_plain(const std::filesystem::path& folder) {
  const auto user = folder.parent_path();
  return is_plain_dir(folder) && is_plain_dir(user) && is_store_root(user.parent_path());
}

// Before creating the chain: every part of it that exists already is a plain
// folder (the root: a folder or a link to one), so creating the rest cannot
// happen somewhere else.
bool existing_chain_is_plain(const std::filesystem::path& content) {
  const auto root = content.parent_path().parent_path().parent_path();
  for (auto p = content; p != root; p = p.parent_path()) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(p, ec).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::directory) return false;
  }
  std::error_code ec;
  const auto root_type = std::filesystem::symlink_status(root, ec).type();
  return root_type == std::filesystem::file_type::not_found || is_store_root(root);
}

// The folder `name` in the open folder `parent`, when it is a folder and not a
// link to one; -1 otherwise. Walking the store one folder at a time this way,
// nothing reached through a link is ever looked at, at any level.
int open_plain_dir_at(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the open folder `dir` (its own descriptor stays open).
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  const int copy = ::dup(dir);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// The regular file `name` in `dir` opened for reading (not through a link); -1 otherwise.
int open_plain_file_at(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// True when the open file `part` holds fewer bytes than `whole` and they are
// the first bytes of `whole`.
bool is_shorter_prefix_of(int part, int whole) {
  struct stat part_st {
  }, whole_st{};
  if (::fstat(part, &part_st) != 0 || ::fstat(whole, &whole_st) != 0) return false;
  if (part_st.st_size >= whole_st.st_size) return false;
  std::vector<char> a(256 * 1024), b(a.size());
  for (off_t at = 0; at < part_st.st_size;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(a.size()), part_st.st_size - at));
    const ssize_t got_a = ::pread(part, a.data(), want, at);
    const ssize_t got_b = ::pread(whole, b.data(), want, at);
    if (got_a <= 0 || got_a != got_b || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got_a)) != 0)
      return false;
    at += got_a;
  }
  return true;
}

// The name the `filename` record of the open store folder gives its content
// file on disk, when the record is one a store wrote.
std::optional<std::string> recorded_content_name(int folder) {
  const UniqueFd record(open_plain_file_at(folder, "filename"));
  if (record.get() < 0) return std::nullopt;
  auto name = read_all(record.get());
  if (!name || !is_valid_utf8(*name) || !validate_file_name(*name)) return std::nullopt;
  return stored_file_name(*name);
}

std::size_t sweep_store_folder(int folder) {
  std::size_t removed = 0;
  // Beside the records only the program names files: a temporary name there is ours.
  for (const auto& name : names_in(folder))
    if (is_store_temp_name(name) && remove_unlocked_temp_at(folder, name)) ++removed;

  // Earlier versions wrote the content's temporary file into `content` itself,
  // where a received file may bear the same kind of name. One is removed only
  // when it cannot be a stored file: every store of one file writes the same
  // bytes, so a file holding fewer of them than the file the record names is a
  // store cut off part-way. Anything else there is kept.
  const UniqueFd content(open_plain_dir_at(folder, "content"));
  if (content.get() < 0) return removed;
  const auto served = recorded_content_name(folder);
  if (!served) return removed;
  const UniqueFd whole(open_plain_file_at(content.get(), *served));
  if (whole.get() < 0) return removed;
  for (const auto& name : names_in(content.get())) {
    if (name == *served || !is_old_content_temp_name(name)) continue;
    if (remove_unlocked_temp_at(content.get(), name,
                                [&](int part) { return !is_shorter_prefix_of(part, whole.get()); }))
      ++removed;
  }
  return removed;
}

std::atomic<store_faults::Hook> fault_hook{nullptr};

void at_fault_point(store_faults::Point point, std::size_t written) {
  if (const auto hook = fault_hook.load()) hook(point, written);
}

}  // namespace

void store_faults::set_hook(Hook hook) { fault_hook.store(hook); }

std::size_t remove_store_leftovers(const std::filesystem::path& attachments) {
  std::size_t removed = 0;
  // The root may be a link (the user moved the store to another disk); below
  // it, every level must be a folder of its own.
  const UniqueFd root(::open(attachments.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return removed;
  for (const auto& user_name : names_in(root.get())) {
    const UniqueFd user(open_plain_dir_at(root.get(), user_name.c_str()));
    if (user.get() < 0) continue;
    for (const auto& file_name : names_in(user.get())) {
      const UniqueFd folder(open_plain_dir_at(user.get(), file_name.c_str()));
      if (folder.get() >= 0) removed += sweep_store_folder(folder.get());
    }
  }
  return removed;
}

std::expected<std::filesystem::path, std::string> resolve_stored_file(const std::filesystem::path& folder) {
  std::optional<std::string> name;
  if (store_chain_is_plain(folder)) name = read_record(folder / "filename");
  if (!name || !is_valid_utf8(*name)) return std::unexpected("本地文件不存在，请重新下载");
  if (auto ok = validate_file_name(*name); !ok) return std::unexpected(ok.error());
  const auto content = folder / "content";
  // The record keeps the name as the user knows it; on disk it may be shortened.
  const auto candidate = content / stored_file_name(*name);
  if (!is_plain_dir(content) || !is_plain_file(candidate)) return std::unexpected("本地文件已移动或删除，请重新下载");
  return candidate;
}

std::expected<void, std::string> write_stored_file(const std::filesystem::path& folder, std::string_view name,
                                                   std::span<const std::uint8_t> bytes) {
  if (auto ok = validate_file_name(name); !ok) return std::unexpected(ok.error());

  const auto content = folder / "content";
  if (!existing_chain_is_plain(content)) return std::unexpected("无法创建文件目录，请检查权限");
  const std::error_code ec = create_private_directories(content);
  if (ec || !store_chain_is_plain(folder) || !is_plain_dir(content))
    return std::unexpected("无法创建文件目录，请检查权限");

  // The temporary file sits beside the records, not in `content`: there a
  // received file may have any name, a temporary one's included.
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    temp = folder / ("content.tmp" + random_alnum(6));
    fd = create_locked_temp(temp);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected("无法创建文件，请检查磁盘空间");

  // The bytes reach the disk before the rename, so the name never points at a
  // half-written file, even after a power loss. The file stays open (and
  // locked) until renamed: a start-up sweep never takes it for a leftover.
  bool written = true;
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const std::size_t piece = std::min(kPiece, bytes.size() - done);
    written = write_all(fd, bytes.subspan(done, piece));
    done += piece;
    if (written) at_fault_point(store_faults::Point::ContentWritten, done);
  }
  written = written && ::fsync(fd) == 0;
  if (!written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected("文件保存失败，请检查磁盘空间");
  }
  const auto target = content / stored_file_name(name);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected("文件保存失败，请检查权限");
  }
  if (::close(fd) != 0) return std::unexpected("文件保存失败，请检查磁盘空间");
  at_fault_point(store_faults::Point::Renamed, bytes.size());
  if (!write_record(folder / "filename", name)) return std::unexpected("无法记录文件路径");
  return {};
}

}  // namespace vemora
