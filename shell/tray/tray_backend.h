#pragma once
// The platform notification-area icon behind Application::create_tray_icon.
#include <memory>

#include "shell/tray.h"

namespace shell {
Result<std::unique_ptr<TrayIcon>> make_system_tray_icon(TrayIconSpec spec);
}
