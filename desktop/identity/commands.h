#pragma once
// The commands of the device name, the identity key and the wrapping key of
// the recovered-key store, declared once each (name, callers, binding, thread).
#include "bridge/command_registry.h"

namespace vemora {

void register_identity_commands(CommandRegistry& registry);

}  // namespace vemora
