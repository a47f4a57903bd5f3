#include "clipboard/clipboard_reading.h"

#include "file_actions/file_fingerprint.h"
#include "file_actions/file_url.h"
#include "file_actions/store_io.h"
#include "file_actions/text_rules.h"

namespace vemora {
namespace {

constexpr const char* kRegistryBusy = "文件读取繁忙，请重试";
constexpr const char* kInvalidEntryPath = "剪贴板文件路径无效";

// The last component of a path text: trailing separators and `.` ignored,
// nothing for a root or a text ending in `..`.
std::string last_component(const std::string& text) {
  std::string last;
  for (const auto& part : std::filesystem::path(text)) {
    const std::string s = part.native();
    if (s.empty() || s == "." || s == "/") continue;
    last = s;
  }
  return last == ".." ? std::string() : last;
}

// What a failed entry is called: the clipboard text's last component, or for a
// `file://` text its last segment after a `/`. File managers here put every
// file on the clipboard as a URL, so the segment is shown with its escapes
// decoded (unless that would put a NUL into the name).
std::string failed_entry_name(const std::string& text) {
  if (text.starts_with("file://")) {
    const std::string segment = text.substr(text.rfind('/') + 1);
    const std::string decoded = percent_decode(segment);
    return lossy_utf8(decoded.find('\0') == std::string::npos ? decoded : segment);
  }
  return lossy_utf8(last_component(text));
}

ClipboardFileEntry failed(const std::string& text, std::string error) {
  ClipboardFileEntry entry;
  entry.name = failed_entry_name(text);
  entry.error = std::move(error);
  return entry;
}

ClipboardFileEntry register_file(std::unordered_map<std::string, AttachmentEntry>& map, const std::string& text) {
  // Only a local file counts: an absolute path, or a `file://` URL of this
  // computer. Anything else (another scheme, a relative path) would otherwise
  // be resolved against the working directory and register a stranger file.
  std::filesystem::path path(text);
  if (text.starts_with("file://")) {
    auto local = file_url_to_path(text);
    if (!local) return failed(text, kInvalidEntryPath);
    path = *local;
  } else if (!path.is_absolute()) {
    return failed(text, kInvalidEntryPath);
  }
  std::error_code ec;
  const auto canonical = path.empty() ? std::filesystem::path() : std::filesystem::canonical(path, ec);
  if (path.empty() || ec) return failed(text, "剪贴板文件已移动或无法读取，请重新复制");
  auto fp = file_fingerprint(canonical);
  if (!fp) return failed(text, fp.error());
  const std::string name = canonical.filename().native();
  if (name.empty()) return failed(text, "文件名无效");

  ClipboardFileEntry entry;
  entry.handle = std::to_string(next_attachment_handle());
  entry.name = lossy_utf8(name);
  entry.size = fp->size;
  entry.modified = static_cast<std::uint64_t>(fp->modified / 1'000'000u);
  map[entry.handle] = AttachmentEntry{canonical, fp->modified, fp->size};
  return entry;
}

}  // namespace

Json to_json(const ClipboardFileEntry& entry) {
  return Json{{"handle", entry.handle},
              {"name", entry.name},
              {"size", entry.size},
              {"modified", entry.modified},
              {"error", entry.error ? Json(*entry.error) : Json(nullptr)}};
}

std::expected<std::string, std::string> clipboard_text(shell::Clipboard& clipboard) {
  if (!clipboard.open()) return std::unexpected("无法读取系统剪贴板，请重试");
  auto formats = clipboard.formats();
  if (!formats) return std::unexpected("无法读取系统剪贴板，请重试");
  if (!formats->text) return std::string();
  auto text = clipboard.read_text();
  if (!text) return std::unexpected("无法读取剪贴板文本，请重试");
  return std::move(*text);
}

std::expected<std::vector<ClipboardFileEntry>, std::string> clipboard_files(shell::Clipboard& clipboard,
                                                                            AttachmentHandles& handles) {
  if (!clipboard.open()) return std::unexpected("无法读取系统剪贴板，请重试");
  auto formats = clipboard.formats();
  if (!formats) return std::unexpected("无法读取系统剪贴板，请重试");
  if (!formats->files) return std::vector<ClipboardFileEntry>{};
  auto files = clipboard.read_files();
  if (!files) return std::unexpected("无法读取剪贴板文件列表");

  auto entries = handles.entries.with([&](auto& map) {
    std::vector<ClipboardFileEntry> out;
    out.reserve(files->size());
    for (const auto& file : *files) out.push_back(register_file(map, file.native()));
    return out;
  });
  if (!entries) return std::unexpected(kRegistryBusy);
  return std::move(*entries);
}

std::expected<std::vector<std::uint8_t>, std::string> read_attachment_range(AttachmentHandles& handles,
                                                                            const std::string& handle,
                                                                            std::uint64_t start, std::uint64_t end) {
  using Bytes = std::expected<std::vector<std::uint8_t>, std::string>;
  auto result = handles.entries.with([&](auto& map) -> Bytes {
    auto it = map.find(handle);
    if (it == map.end()) return std::unexpected("文件已移除，请重新添加");
    const AttachmentEntry& entry = it->second;
    if (start > end || end > entry.size || end - start > kMaxReadWindow) return std::unexpected("文件读取范围无效");
    auto fp = file_fingerprint(entry.path);
    if (!fp) return std::unexpected(fp.error());
    if (fp->size != entry.size || fp->modified != entry.modified)
      return std::unexpected("文件内容已变化，请移除后重新添加");
    std::string error;
    auto bytes = read_file_range(entry.path, start, end - start,
                                 {"文件不可读取，请重新添加", "文件读取失败", "文件读取失败，请重新添加"}, error);
    if (!bytes) return std::unexpected(error);
    return std::move(*bytes);
  });
  if (!result) return std::unexpected(kRegistryBusy);
  return std::move(*result);
}

void release_attachment(AttachmentHandles& handles, const std::string& handle) {
  (void)handles.entries.with([&](auto& map) { map.erase(handle); });
}

}  // namespace vemora
