#pragma once
// The nine card commands, declared once each (name, callers, binding, thread).
#include "bridge/command_registry.h"
#include "notifications/notification_commands.h"

namespace vemora {

// `raise_main_window` brings the main window to the front: the application's
// own operation, handed in so this library does not depend on the start-up code.
void register_notification_commands(CommandRegistry& registry, MainWindowRaiser raise_main_window);

}  // namespace vemora
