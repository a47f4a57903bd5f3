// Placeholder: the main window's handlers are being built.
#include "app/main_window.h"

namespace vemora {
void on_main_window_event(shell::Application& app, shell::Window&, const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEventKind::Destroyed) app.exit(0);
}
shell::Status show_main_window(shell::Application&) { return shell::fail("主窗口已关闭"); }
void schedule_show_main_window(shell::Application&) {}
void on_tray_menu_event(shell::Application&, const std::string&) {}
void on_tray_icon_event(shell::Application&, const shell::TrayIconEvent&) {}
void on_second_instance(shell::Application&, const std::vector<std::string>&, const std::string&) {}
}  // namespace vemora
