/*
 * Declares the six downloaded-file commands on the registry, each callable only from the main
 * window. Every parameter is bound to its source: the application, the raw request, or a named
 * field of the JSON arguments. Four of the commands answer at once from the value their body
 * returns. Reveal and save are deferred and answer later through the Reply they are handed.
 */
#include "file_actions/commands.h"

#include "bridge/binding.h"
#include "common/window_labels.h"
#include "file_actions/downloaded_files.h"

namespace vemora {

void register_file_action_commands(CommandRegistry& registry) {
  // arg::raw() gives the body the whole raw request, from which the store takes its headers and
  // its bytes.
  registry.declare(command("store_downloaded_file", {kMainWindow}, store_downloaded_file, arg::app(), arg::raw()));
  registry.declare(command("cached_file_exists", {kMainWindow}, cached_file_exists, arg::app(), arg::text("userId"),
                           arg::text("fileId")));
  registry.declare(command(
      "read_downloaded_file", {kMainWindow},
      [](shell::Application& app, const std::string& user, const std::string& file, std::uint64_t start,
         std::uint64_t end) -> CommandResult {
        // The body's byte vector is wrapped as a raw answer, so the bytes go back to the page as
        // binary rather than inside JSON.
        auto bytes = read_downloaded_file(app, user, file, start, end);
        if (!bytes) return std::unexpected(bytes.error());
        return Answer::raw(std::move(*bytes));
      },
      arg::app(), arg::text("userId"), arg::text("fileId"), arg::u64("start"), arg::u64("end")));
  registry.declare(command("open_downloaded_file", {kMainWindow}, open_downloaded_file, arg::app(), arg::text("userId"),
                           arg::text("fileId")));
  registry.declare(deferred_command(
      "reveal_downloaded_file", {kMainWindow},
      [](shell::Application& app, std::string user, std::string file, Reply reply) {
        reveal_downloaded_file(app, std::move(user), std::move(file), std::move(reply));
      },
      arg::app(), arg::text("userId"), arg::text("fileId")));
  registry.declare(deferred_command(
      "save_downloaded_file", {kMainWindow},
      [](shell::Application& app, std::string user, std::string file, Reply reply) {
        save_downloaded_file(app, std::move(user), std::move(file), std::move(reply));
      },
      arg::app(), arg::text("userId"), arg::text("fileId")));
}

}  // namespace vemora
