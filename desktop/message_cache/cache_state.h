#pragma once
// The message cache as managed state: the one open connection behind one
// mutex, which is the connection's only serialisation.
#include <filesystem>

#include "common/guarded.h"
#include "message_cache/database.h"
#include "shell/application.h"

namespace vemora {

class MessageCache : public Guarded<core::Connection> {
 public:
  explicit MessageCache(core::Connection connection) : Guarded(std::move(connection)) {}
};

// Opens the message cache at `database` and registers it as managed state.
// A database that cannot be opened or upgraded fails with its error text.
shell::Status open_and_register_message_cache(shell::Application& app, const std::filesystem::path& database);

}  // namespace vemora
