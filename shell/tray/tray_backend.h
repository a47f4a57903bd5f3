#pragma once
// The platform notification-area icon behind Application::create_tray_icon.
#include <memory>
#include <string_view>

#include "shell/tray.h"

namespace shell {

// The icon follows the desktop: a StatusNotifierItem while a watcher runs on
// the session bus, an XEmbed status icon while none does, moving between the
// two as a panel starts or ends.
Result<std::unique_ptr<TrayIcon>> make_system_tray_icon(TrayIconSpec spec);

// Which kind an icon of make_system_tray_icon is right now: "status-notifier"
// or "xembed".
std::string_view tray_icon_kind(const TrayIcon& icon);

}  // namespace shell
