#include "app/commands.h"

#include "app/main_window.h"
#include "clipboard/commands.h"
#include "file_actions/commands.h"
#include "identity/commands.h"
#include "lan/commands.h"
#include "message_cache/commands.h"
#include "notifications/commands.h"

namespace vemora {

CommandRegistry application_commands() {
  CommandRegistry registry;
  register_identity_commands(registry);
  register_message_cache_commands(registry);
  register_file_action_commands(registry);
  register_clipboard_commands(registry);
  register_notification_commands(registry, show_main_window);
  register_lan_commands(registry);
  return registry;
}

}  // namespace vemora
