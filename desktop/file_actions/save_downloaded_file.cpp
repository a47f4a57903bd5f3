#include "bridge/workers.h"
#include "file_actions/attachment_dir.h"
#include "file_actions/downloaded_files.h"
#include "file_actions/file_url.h"
#include "file_actions/store_io.h"
#include "file_actions/stored_file.h"
#include "file_actions/text_rules.h"

namespace vemora {
namespace {

constexpr const char* kSaveFailed = "保存操作失败，请重试";

// Steps after the dialog: copy, then record where the copy went.
CommandResult finish_save(shell::Application& app, const std::string& user_id, const std::string& file_id,
                          const std::filesystem::path& stored, const std::filesystem::path& answer) {
  // A location the dialog could not give as a local path comes as its URL.
  std::filesystem::path chosen = answer;
  if (!answer.is_absolute()) {
    auto local = file_url_to_path(answer.native());
    if (!local) return std::unexpected("保存路径无效");
    chosen = *local;
  }
  if (chosen != stored) {
    if (!copy_file_content(stored, chosen)) return std::unexpected("文件保存失败，请检查磁盘空间和权限");
  }
  auto folder = attachment_dir(app, user_id, file_id);
  if (!folder) return std::unexpected(folder.error());
  if (!is_valid_utf8(chosen.native())) return std::unexpected("无法记录保存路径");
  if (!write_record(*folder / "export.json", Json(chosen.native()).dump())) return std::unexpected("无法记录保存路径");
  return Answer::of(true);
}

void start_save(shell::Application& app, const std::string& user_id, const std::string& file_id,
                const std::function<void(CommandResult)>& reply) {
  auto folder = attachment_dir(app, user_id, file_id);
  if (!folder) return reply(std::unexpected(folder.error()));
  auto stored = resolve_stored_file(*folder);
  if (!stored) return reply(std::unexpected(stored.error()));
  const std::filesystem::path stored_path = *stored;
  if (!stored_path.has_filename()) return reply(std::unexpected("文件名无效"));
  shell::SaveDialogOptions options{lossy_utf8(stored_path.filename().native())};

  auto on_answer = [&app, user_id, file_id, stored_path,
                    reply](shell::Result<std::optional<std::filesystem::path>> answer) {
    if (!answer) return reply(std::unexpected(kSaveFailed));  // no dialog could be shown
    if (!*answer) return reply(Answer::of(false));
    const std::filesystem::path chosen = **answer;
    // The copy may take long: it runs on a worker the program waits for
    // before it ends, so it never outlives the application it reports to.
    auto workers = app.state().get<Workers>();
    if (!workers) return reply(std::unexpected(kSaveFailed));
    auto started = workers->start([&app, user_id, file_id, stored_path, chosen, reply] {
      CommandResult result = std::unexpected(kSaveFailed);
      try {
        result = finish_save(app, user_id, file_id, stored_path, chosen);
      } catch (...) {
      }
      reply(std::move(result));
    });
    if (!started) reply(std::unexpected(kSaveFailed));
  };
  // The dialog belongs to the main thread; it calls back there when closed.
  auto posted = app.run_on_main_thread([&app, options, on_answer] { app.save_dialog().ask(options, on_answer); });
  if (!posted) reply(std::unexpected(kSaveFailed));
}

}  // namespace

void save_downloaded_file(shell::Application& app, std::string user_id, std::string file_id,
                          std::function<void(CommandResult)> reply) {
  try {
    start_save(app, user_id, file_id, reply);
  } catch (...) {
    // The answer slot takes one answer; a later one is ignored.
    reply(std::unexpected(kSaveFailed));
  }
}

}  // namespace vemora
