/*
 * Command bodies that store downloaded files and act on them. Each body resolves the download's
 * folder with attachment_dir and finds the current file in it with resolve_stored_file. It then
 * reads a byte range, hands the path to the system opener, or shows the file in its folder.
 * Storing writes through write_stored_file instead. Failures come back as error text the page can
 * show.
 */
#include "file_actions/downloaded_files.h"

#include "file_actions/attachment_dir.h"
#include "file_actions/file_fingerprint.h"
#include "file_actions/file_name_rule.h"
#include "file_actions/store_io.h"
#include "file_actions/stored_file.h"
#include "file_actions/text_rules.h"

namespace vemora {

std::expected<void, std::string> store_downloaded_file(shell::Application& app, const RawRequest& request) {
  std::string_view values[3];
  const char* names[3] = {"x-vemora-user", "x-vemora-file", "x-vemora-filename"};
  // All three headers must exist and pass is_header_text, or the same missing-information error is
  // returned. A raw non-ASCII name fails here, so names have to arrive percent-encoded.
  for (int i = 0; i < 3; ++i) {
    const std::string* v = request.header(names[i]);
    if (!v || !is_header_text(*v)) return std::unexpected("缺少文件信息");
    values[i] = *v;
  }
  // Only the name is percent-decoded; the ids are used as sent, so an encoded ":" in an id is
  // refused later. A name such as "%FF" decodes to a lone byte and fails the UTF-8 check.
  const std::string name = percent_decode(values[2]);
  if (!is_valid_utf8(name)) return std::unexpected("文件名编码无效");
  if (auto ok = validate_file_name(name); !ok) return std::unexpected(ok.error());
  // The body kind is checked after the name, so a bad name is reported even when the body is JSON.
  if (!request.raw) return std::unexpected("文件数据无效");
  // The ids are checked last, inside attachment_dir, after every check that needs no file system.
  auto folder = attachment_dir(app, values[0], values[1]);
  if (!folder) return std::unexpected(folder.error());
  return write_stored_file(*folder, name, request.bytes);
}

bool cached_file_exists(shell::Application& app, std::string_view user_id, std::string_view file_id) {
  auto folder = attachment_dir(app, user_id, file_id);
  // Any failure, bad ids included, reads as "absent", and its error text is dropped.
  return folder && resolve_stored_file(*folder).has_value();
}

namespace {
// Builds the folder, then resolves the stored file in it, keeping whichever error comes first;
// used by the commands that need the file itself.
std::expected<std::filesystem::path, std::string> stored_path(shell::Application& app, std::string_view user_id,
                                                              std::string_view file_id) {
  auto folder = attachment_dir(app, user_id, file_id);
  if (!folder) return std::unexpected(folder.error());
  return resolve_stored_file(*folder);
}
}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_downloaded_file(shell::Application& app,
                                                                           std::string_view user_id,
                                                                           std::string_view file_id,
                                                                           std::uint64_t start, std::uint64_t end) {
  auto path = stored_path(app, user_id, file_id);
  if (!path) return std::unexpected(path.error());
  auto fp = file_fingerprint(*path);
  if (!fp) return std::unexpected(fp.error());
  // start > end is tested first, so end - start cannot wrap below zero. end may not pass the
  // file's size, and one call reads at most kMaxReadWindow bytes. A start equal to end, even at
  // the file's size, is an empty read.
  if (start > end || end > fp->size || end - start > kMaxReadWindow) return std::unexpected("文件读取范围无效");
  std::string error;
  // When the read fails, read_file_range leaves its text in error, which becomes the answer.
  auto bytes = read_file_range(*path, start, end - start,
                               {"无法读取本地文件，请重新下载", "无法读取本地文件", "无法读取本地文件"}, error);
  if (!bytes) return std::unexpected(error);
  return std::move(*bytes);
}

std::expected<void, std::string> open_downloaded_file(shell::Application& app, std::string_view user_id,
                                                      std::string_view file_id) {
  auto path = stored_path(app, user_id, file_id);
  if (!path) return std::unexpected(path.error());
  // A false from the opener becomes the text that asks the user to save a copy and pick an
  // application instead.
  if (!app.opener().open_path(*path)) return std::unexpected("无法打开文件，请使用另存为后选择应用");
  return {};
}

namespace {
constexpr const char* kNotShown = "无法打开文件所在目录";

// The path the last save recorded, when that copy still exists.
std::optional<std::filesystem::path> saved_copy(const std::filesystem::path& folder) {
  auto text = read_record(folder / "export.json");
  if (!text) return std::nullopt;
  // Parsed without exceptions. Text that is not exactly one JSON value comes back discarded and,
  // like an array, fails the string test.
  Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_string()) return std::nullopt;
  std::filesystem::path path(value.get<std::string>());
  std::error_code ec;
  // A relative path, or anything that is not a regular file, counts as no copy, and the stored
  // file is shown instead.
  if (!path.is_absolute() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}
}  // namespace

void reveal_downloaded_file(shell::Application& app, std::string user_id, std::string file_id,
                            std::function<void(CommandResult)> reply) {
  auto folder = attachment_dir(app, user_id, file_id);
  if (!folder) return reply(std::unexpected(folder.error()));
  auto target = saved_copy(*folder);
  // With no usable copy, the stored file is shown; if that file is gone too, its error is the
  // answer.
  if (!target) {
    auto stored = resolve_stored_file(*folder);
    if (!stored) return reply(std::unexpected(stored.error()));
    target = *stored;
  }
  // The file manager may take a while to answer, and the folder is opened
  // only once it is known that it will not: the answer waits for both,
  // without holding up the main thread meanwhile.
  auto posted = app.run_on_main_thread([&app, shown = *target, reply] {
    app.opener().reveal_path(shown, [reply](shell::Status status) {
      reply(status ? CommandResult(Answer::null()) : std::unexpected(kNotShown));
    });
  });
  // If the task cannot be posted, nothing would ever answer, so the error is given here at once.
  if (!posted) reply(std::unexpected(kNotShown));
}

}  // namespace vemora
