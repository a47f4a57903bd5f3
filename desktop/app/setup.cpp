#include "app/setup.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/main_window.h"
#include "common/private_files.h"
#include "file_actions/stored_file.h"
#include "identity/identity_key.h"
#include "lan/lan_peers.h"
#include "message_cache/cache_state.h"
#include "notifications/notification_window.h"

namespace vemora {

std::vector<shell::MenuItem> tray_menu() {
  return {
      shell::MenuItem{std::string(kTrayOpen), "打开", true},
      shell::MenuItem{std::string(kTrayQuit), "退出", true},
  };
}

shell::Status setup_app(shell::Application& app) {
  auto menu = tray_menu();

  const auto& icon = app.default_window_icon();
  if (!icon) return shell::fail(kNoTrayIcon);

  shell::TrayIconSpec tray;
  tray.id = std::string(kTrayId);
  tray.icon = *icon;
  tray.tooltip = kTrayTooltip;
  tray.menu = std::move(menu);
  // A left click shows the main window; only the right button opens the menu.
  tray.menu_on_left_click = false;
  tray.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  tray.on_icon = [&app](const shell::TrayIconEvent& event) { on_tray_icon_event(app, event); };
  if (auto created = app.create_tray_icon(std::move(tray)); !created) return shell::fail(created.error());

  if (auto popup = create_notification_window(app); !popup) return popup;

  auto dir = app.app_data_dir();
  if (!dir) return shell::fail(dir.error());
  if (auto error = create_private_directories(*dir)) return shell::fail(error.message());
  // Folders made by an earlier version (or by the webview before this hook)
  // may be open to other users; they hold decrypted files and the messages.
  // Best effort: a folder whose mode cannot be changed is still used.
  (void)restrict_directory(*dir);
  if (auto cache = app.app_cache_dir()) (void)restrict_directory(*cache);
  // A download cut off part-way (the program killed mid-store) leaves its
  // temporary file; nothing else would ever remove it.
  (void)remove_store_leftovers(*dir / "attachments");

  app.state().manage(std::make_shared<LanPeers>(app));
  app.state().manage(std::make_shared<IdentityKeyPath>(IdentityKeyPath{*dir / "identity-key"}));

  return open_and_register_message_cache(app, *dir / "messages.sqlite3");
}

}  // namespace vemora
