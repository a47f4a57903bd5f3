#pragma once
// The commands of the downloaded-file store, declared once each (name, callers, binding, thread).
#include "bridge/command_registry.h"

namespace vemora {

void register_file_action_commands(CommandRegistry& registry);

}  // namespace vemora
