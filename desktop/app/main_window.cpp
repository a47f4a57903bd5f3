// The main window lives until the program ends: a close request hides it to
// the notification-area icon, and the icon, its menu and a second launch bring
// it back. Only the window labelled "main" is acted on here.
#include "app/main_window.h"

#include <cstdio>
#include <string_view>

#include "bridge/workers.h"
#include "common/window_labels.h"

namespace vemora {
namespace {

// One diagnostic line: the prefix directly followed by the error's text.
void report(std::string_view prefix, std::string_view error) {
  std::string line;
  line.reserve(prefix.size() + error.size() + 1);
  line.append(prefix).append(error).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The worker threads (a save's copy, a keyring call) hold on to the
// application, so the program waits for them before its loop ends; new work is
// refused from here on. A keyring call gives up after its time limit, so the
// wait is bounded by that and by the copy in progress.
void end_program(shell::Application& app) {
  if (auto workers = app.state().get<Workers>()) workers->close();
  app.exit(0);
}

}  // namespace

void on_main_window_event(shell::Application& app, shell::Window& window, const shell::WindowEvent& event) {
  if (window.label() != kMainWindow) return;
  switch (event.kind) {
    case shell::WindowEventKind::CloseRequested: {
      // Without the icon there is nothing to hide to: the close goes ahead,
      // the window is destroyed and that ends the program. An icon no panel
      // or tray shows counts as none: nothing could bring the window back.
      const shell::TrayIcon* icon = app.tray_icon(kTrayId);
      if (icon == nullptr || !icon->shown()) return;
      if (event.prevent_close != nullptr) *event.prevent_close = true;
      if (auto hidden = window.hide(); !hidden) report("无法将主窗口隐藏到托盘：", hidden.error());
      return;
    }
    case shell::WindowEventKind::Destroyed: end_program(app); return;
    default: return;
  }
}

shell::Status show_main_window(shell::Application& app) {
  shell::Window* window = app.get_window(kMainWindow);
  if (window == nullptr) return shell::fail("主窗口已关闭");
  if (auto shown = window->show(); !shown) return shown;
  auto minimized = window->is_minimized();
  if (!minimized) return shell::fail(minimized.error());
  if (*minimized) {
    if (auto restored = window->unminimize(); !restored) return restored;
  }
  // Taking the keyboard focus also raises the window.
  return window->set_focus();
}

void schedule_show_main_window(shell::Application& app) {
  auto posted = app.run_on_main_thread([&app] {
    if (auto shown = show_main_window(app); !shown) report("无法打开主窗口：", shown.error());
  });
  if (!posted) report("无法安排主窗口唤起：", posted.error());
}

void on_tray_menu_event(shell::Application& app, const std::string& id) {
  if (id == kTrayOpen) {
    schedule_show_main_window(app);
  } else if (id == kTrayQuit) {
    end_program(app);
  }
}

void on_tray_icon_event(shell::Application& app, const shell::TrayIconEvent& event) {
  using Kind = shell::TrayIconEvent::Kind;
  if (event.button != shell::MouseButton::Left) return;
  const bool released_click = event.kind == Kind::Click && event.state == shell::MouseButtonState::Up;
  if (released_click || event.kind == Kind::DoubleClick) schedule_show_main_window(app);
}

void on_second_instance(shell::Application& app, const std::vector<std::string>&, const std::string&) {
  schedule_show_main_window(app);
}

}  // namespace vemora
