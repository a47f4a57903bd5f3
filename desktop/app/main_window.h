#pragma once
// The main window's life cycle and the notification-area icon's handlers.
#include <string>
#include <vector>

#include "shell/application.h"

namespace vemora {

void on_main_window_event(shell::Application& app, shell::Window& window, const shell::WindowEvent& event);
shell::Status show_main_window(shell::Application& app);
void schedule_show_main_window(shell::Application& app);
void on_tray_menu_event(shell::Application& app, const std::string& id);
void on_tray_icon_event(shell::Application& app, const shell::TrayIconEvent& event);
void on_second_instance(shell::Application& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace vemora
