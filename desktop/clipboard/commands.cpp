/*
 * Declares the clipboard commands, each listing kMainWindow as its caller and binding its
 * arguments from the application, the managed AttachmentHandles, named text or u64 fields, or the
 * raw request. Read results become JSON, except attachment bytes, which go back as a raw answer.
 * Any failure text from the clipboard functions passes through unchanged as the command's error.
 */
#include "clipboard/commands.h"

#include "bridge/binding.h"
#include "clipboard/clipboard_copy.h"
#include "clipboard/clipboard_reading.h"
#include "common/window_labels.h"

namespace vemora {

void register_clipboard_commands(CommandRegistry& registry) {
  registry.declare(command(
      "clipboard_text", {kMainWindow}, [](shell::Application& app) { return clipboard_text(app.clipboard()); },
      arg::app()));
  registry.declare(command(
      "clipboard_files", {kMainWindow},
      [](shell::Application& app, AttachmentHandles& handles) -> CommandResult {
        // Entries that failed stay in the list with their own error; only a failure of the
        // clipboard itself fails the command.
        auto entries = clipboard_files(app.clipboard(), handles);
        if (!entries) return std::unexpected(entries.error());
        Json list = Json::array();
        for (const auto& e : *entries) list.push_back(to_json(e));
        return Answer::of(std::move(list));
      },
      arg::app(), arg::state<AttachmentHandles>("handles")));
  registry.declare(command(
      "release_attachment", {kMainWindow},
      [](AttachmentHandles& handles, const std::string& handle) { release_attachment(handles, handle); },
      arg::state<AttachmentHandles>("handles"), arg::text("handle")));
  registry.declare(command(
      "read_attachment_range", {kMainWindow},
      [](AttachmentHandles& handles, const std::string& handle, std::uint64_t start,
         std::uint64_t end) -> CommandResult {
        auto bytes = read_attachment_range(handles, handle, start, end);
        if (!bytes) return std::unexpected(bytes.error());
        // The bytes are answered raw instead of inside JSON.
        return Answer::raw(std::move(*bytes));
      },
      arg::state<AttachmentHandles>("handles"), arg::text("handle"), arg::u64("start"), arg::u64("end")));
  registry.declare(command(
      "copy_text_to_clipboard", {kMainWindow},
      [](shell::Application& app, const std::string& text) { return copy_text_to_clipboard(app.clipboard(), text); },
      arg::app(), arg::text("text")));
  // The function is bound as it is; arg::raw hands it the whole request, including the file-name
  // header and body.
  registry.declare(command("copy_file_to_clipboard", {kMainWindow}, copy_file_to_clipboard, arg::app(), arg::raw()));
}

}  // namespace vemora
