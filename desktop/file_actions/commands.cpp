#include "app/register_commands.h"
#include "bridge/binding.h"
#include "file_actions/downloaded_files.h"

namespace vemora {

void register_file_action_commands(CommandRegistry& registry) {
  registry.add("store_downloaded_file", bind_command(store_downloaded_file, arg::app(), arg::raw()));
  registry.add("cached_file_exists",
               bind_command(cached_file_exists, arg::app(), arg::text("userId"), arg::text("fileId")));
  registry.add("read_downloaded_file", bind_command(
                                           [](shell::Application& app, const std::string& user, const std::string& file,
                                              std::uint64_t start, std::uint64_t end) -> CommandResult {
                                             auto bytes = read_downloaded_file(app, user, file, start, end);
                                             if (!bytes) return std::unexpected(bytes.error());
                                             return Answer::raw(std::move(*bytes));
                                           },
                                           arg::app(), arg::text("userId"), arg::text("fileId"), arg::u64("start"),
                                           arg::u64("end")));
  registry.add("open_downloaded_file",
               bind_command(open_downloaded_file, arg::app(), arg::text("userId"), arg::text("fileId")));
  registry.add("reveal_downloaded_file",
               bind_command(reveal_downloaded_file, arg::app(), arg::text("userId"), arg::text("fileId")));

  registry.add_async("save_downloaded_file",
                     [](std::shared_ptr<Invocation> call, std::function<void(CommandResult)> reply) {
                       auto user = call->text("userId");
                       if (!user) return reply(std::unexpected(user.error()));
                       auto file = call->text("fileId");
                       if (!file) return reply(std::unexpected(file.error()));
                       save_downloaded_file(call->app(), std::move(*user), std::move(*file), std::move(reply));
                     });
}

}  // namespace vemora
