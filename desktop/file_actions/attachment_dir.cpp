/*
 * Maps a user id and a file id to the download's folder under the application data directory. Both
 * ids are checked first, so neither can hold a "/" or a ".".
 */
#include "file_actions/attachment_dir.h"

#include <algorithm>

namespace vemora {

bool is_valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > 160) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '_';
  });
}

std::string identifier_folder(std::string_view id) {
  std::string out(id);
  // Because ":" becomes "_", the ids "u:1" and "u_1" share one folder.
  std::replace(out.begin(), out.end(), ':', '_');
  return out;
}

std::expected<std::filesystem::path, std::string> attachment_dir(shell::Application& app, std::string_view user_id,
                                                                 std::string_view file_id) {
  // Ids are checked before the data directory is asked for, so a bad id gives the id error even
  // when there is no data directory.
  if (!is_valid_identifier(user_id) || !is_valid_identifier(file_id)) return std::unexpected("文件标识无效");
  auto data = app.app_data_dir();
  if (!data) return std::unexpected("无法访问文件目录");
  std::error_code ec;
  // A relative data directory is made absolute against the current directory; nothing on disk is
  // created.
  auto base = std::filesystem::absolute(*data, ec);
  if (ec) return std::unexpected("无法访问文件目录");
  return base / "attachments" / identifier_folder(user_id) / identifier_folder(file_id);
}

}  // namespace vemora
