#pragma once
// The one-time setup after the main window exists and before any page request
// is served: the notification-area icon and its menu, the popup window, the
// data directory and the managed state kept in it.
#include <string>
#include <vector>

#include "shell/application.h"

namespace vemora {

inline constexpr const char* kTrayTooltip = "言舟 · Vemora";
inline constexpr const char* kNoTrayIcon = "未配置应用托盘图标";

// The icon menu: kTrayOpen then kTrayQuit (main_window.h).
std::vector<shell::MenuItem> tray_menu();

shell::Status setup_app(shell::Application& app);

}  // namespace vemora
