#include "app/commands.h"

#include "app/main_window.h"
#include "bridge/binding.h"
#include "clipboard/commands.h"
#include "common/window_labels.h"
#include "common/window_theme.h"
#include "file_actions/commands.h"
#include "identity/commands.h"
#include "lan/commands.h"
#include "message_cache/commands.h"
#include "notifications/commands.h"

namespace vemora {
namespace {

// The page's theme, kept so that the next start paints the window in it
// before the page has drawn.
shell::Status set_window_theme(shell::Application& app, const std::string& theme) {
  auto dir = app.app_data_dir();
  if (!dir) return shell::fail(dir.error());
  return store_window_theme(*dir / kWindowThemeFile, theme);
}

}  // namespace

CommandRegistry application_commands() {
  CommandRegistry registry;
  register_identity_commands(registry);
  register_message_cache_commands(registry);
  register_file_action_commands(registry);
  register_clipboard_commands(registry);
  register_notification_commands(registry, show_main_window);
  register_lan_commands(registry);
  registry.declare(worker_command("set_window_theme", {kMainWindow}, set_window_theme, arg::app(), arg::text("theme")));
  return registry;
}

}  // namespace vemora
