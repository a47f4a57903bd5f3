#pragma once
// The commands of the device name and the identity key, declared once each (name, callers, binding, thread).
#include "bridge/command_registry.h"

namespace vemora {

void register_identity_commands(CommandRegistry& registry);

}  // namespace vemora
