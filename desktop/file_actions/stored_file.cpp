#include "file_actions/stored_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/private_files.h"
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

// The entries of a plain folder (not a link), or none.
std::vector<std::filesystem::path> plain_entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  if (!is_plain_dir(folder)) return entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace

std::size_t remove_store_leftovers(const std::filesystem::path& attachments) {
  std::size_t removed = 0;
  if (!is_store_root(attachments)) return removed;
  for (const auto& user : plain_entries(attachments)) {
    for (const auto& file : plain_entries(user)) {
      for (const auto& entry : plain_entries(file)) {
        if (is_store_temp_name(entry.filename().native(), false) && remove_unlocked_temp(entry)) ++removed;
      }
      for (const auto& entry : plain_entries(file / "content")) {
        if (is_store_temp_name(entry.filename().native(), true) && remove_unlocked_temp(entry)) ++removed;
      }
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

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    temp = content / (".tmp" + random_alnum(6));
    fd = create_locked_temp(temp);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected("无法创建文件，请检查磁盘空间");

  // The bytes reach the disk before the rename, so the name never points at a
  // half-written file, even after a power loss. The file stays open (and
  // locked) until renamed: a start-up sweep never takes it for a leftover.
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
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
  if (!write_record(folder / "filename", name)) return std::unexpected("无法记录文件路径");
  return {};
}

}  // namespace vemora
