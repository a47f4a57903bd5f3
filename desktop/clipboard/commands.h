#pragma once
// The commands of reading and copying to the clipboard, declared once each (name, callers, binding, thread).
#include "bridge/command_registry.h"

namespace vemora {

void register_clipboard_commands(CommandRegistry& registry);

}  // namespace vemora
