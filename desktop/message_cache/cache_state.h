#pragma once
#include <filesystem>

#include "shell/application.h"

namespace vemora {
// Opens the message cache at `database` and registers it as managed state.
shell::Status open_and_register_message_cache(shell::Application& app, const std::filesystem::path& database);
}  // namespace vemora
