#pragma once
// The main window's life cycle and the notification-area icon's handlers.
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"

namespace vemora {

// The notification-area icon and its two menu items.
inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayOpen = "tray-open";
inline constexpr std::string_view kTrayQuit = "tray-quit";

void on_main_window_event(shell::Application& app, shell::Window& window, const shell::WindowEvent& event);
shell::Status show_main_window(shell::Application& app);
void schedule_show_main_window(shell::Application& app);
void on_tray_menu_event(shell::Application& app, const std::string& id);
void on_tray_icon_event(shell::Application& app, const shell::TrayIconEvent& event);
void on_second_instance(shell::Application& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace vemora
