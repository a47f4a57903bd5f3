#include "notifications/notification_window.h"

#include <memory>
#include <optional>

#include "notifications/notification_state.h"
#include "notifications/popup_geometry.h"

namespace vemora {

namespace {

constexpr const char* kNoMonitor = "无法获取通知所在显示器";

// The monitor holding the main window, else the primary monitor.
std::optional<shell::MonitorInfo> popup_monitor(shell::Application& app) {
  if (shell::Window* main = app.get_window(kMainWindow)) {
    auto current = main->current_monitor();
    if (current && *current) return **current;
  }
  auto primary = app.primary_monitor();
  if (primary && *primary) return **primary;
  return std::nullopt;
}

}  // namespace

shell::WindowAttributes notification_window_attributes() {
  shell::WindowAttributes a;
  a.label = std::string(kNotificationWindowLabel);
  a.url = "index.html?vemora-notifications=1";
  a.title = "言舟 · 新消息";
  a.size = {kPopupWidth, kPopupCardHeight + kPopupExtraHeight};
  a.resizable = false;
  a.visible = false;
  a.transparent = true;
  a.decorations = false;
  a.always_on_top = true;
  a.always_on_bottom = false;
  a.focused = false;
  a.focusable = false;
  a.skip_taskbar = true;
  a.shadow = false;
  return a;
}

shell::Status create_notification_window(shell::Application& app) {
  app.state().manage(std::make_shared<NotificationState>());
  auto window = app.create_window(notification_window_attributes());
  if (!window) return shell::fail(window.error());
  return {};
}

shell::Status refresh_notification_window(shell::Application& app, const std::vector<MessageNotification>& cards) {
  shell::Window* popup = app.get_window(kNotificationWindowLabel);
  if (!popup) return {};

  if (auto sent = app.emit(kNotificationsUpdatedEvent, write_message_notification_list(cards)); !sent) return sent;

  if (cards.empty()) return popup->hide();

  auto monitor = popup_monitor(app);
  if (!monitor) return shell::fail(kNoMonitor);

  const PopupGeometry g = popup_geometry(monitor->work_area, monitor->scale_factor, cards.size());
  if (auto s = popup->set_size(g.size); !s) return s;
  if (auto s = popup->set_position(g.position); !s) return s;
  return popup->show();
}

}  // namespace vemora
