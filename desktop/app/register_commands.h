#pragma once
#include "app/main_window.h"
#include "bridge/command.h"

namespace vemora {
// Each subsystem adds the bodies it has built.
void register_identity_commands(CommandRegistry& registry);       // desktop/identity
void register_message_cache_commands(CommandRegistry& registry);  // desktop/message_cache
void register_file_action_commands(CommandRegistry& registry);    // desktop/file_actions
void register_clipboard_commands(CommandRegistry& registry);      // desktop/clipboard
// desktop/notifications; takes the main window's raise operation so that
// library does not depend on this one.
void register_notification_commands(CommandRegistry& registry,
                                    std::function<shell::Status(shell::Application&)> raise_main_window);

inline void register_all_commands(CommandRegistry& registry) {
  register_identity_commands(registry);
  register_message_cache_commands(registry);
  register_file_action_commands(registry);
  register_clipboard_commands(registry);
  register_notification_commands(registry, show_main_window);
}
}  // namespace vemora
