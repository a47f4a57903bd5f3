#pragma once
// The commands of the message cache, declared once each (name, callers, binding, thread).
#include "bridge/command_registry.h"

namespace vemora {

void register_message_cache_commands(CommandRegistry& registry);

}  // namespace vemora
