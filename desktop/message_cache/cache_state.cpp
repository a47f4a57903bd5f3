#include "message_cache/cache_state.h"

#include <memory>

namespace vemora {

shell::Status open_and_register_message_cache(shell::Application& app, const std::filesystem::path& database) {
  auto connection = core::open_message_cache(database);
  if (!connection) return shell::fail(connection.error().message);
  if (!app.state().manage(std::make_shared<MessageCache>(std::move(*connection))))
    return shell::fail("the message cache is already registered");
  return {};
}

}  // namespace vemora
