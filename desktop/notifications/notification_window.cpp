/*
 * Builds the hidden popup window and keeps it in step with the card list. Each refresh first sends
 * the list to every page as an update event, then either hides the popup for an empty list or
 * sizes and places it from popup_geometry on the main window's monitor and shows it. It also
 * checks the card boxes sent from the popup page and hands them to the window as its drawn areas.
 */
#include "notifications/notification_window.h"

#include <cmath>
#include <memory>
#include <optional>

#include "notifications/notification_commands.h"
#include "notifications/notification_state.h"
#include "notifications/popup_geometry.h"

namespace vemora {

namespace {

constexpr const char* kNoMonitor = "无法获取通知所在显示器";

// The monitor holding the main window, else the primary monitor.
std::optional<shell::MonitorInfo> popup_monitor(shell::Application& app) {
  // The main window's monitor is used only when that window exists and its monitor query both
  // succeeds and finds one; every other case falls to the primary monitor, and nullopt comes only
  // when that too fails or is absent.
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
  // One card's height plus the extra space: the size before any refresh resizes it.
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
  // The state is registered before the window is built, so it stays registered even when building
  // fails.
  app.state().manage(std::make_shared<NotificationState>());
  auto window = app.create_window(notification_window_attributes());
  if (!window) return shell::fail(window.error());
  return {};
}

shell::Status refresh_notification_window(shell::Application& app, const std::vector<MessageNotification>& cards) {
  shell::Window* popup = app.get_window(kNotificationWindowLabel);
  // Without the popup there is nothing to show, so the refresh succeeds without sending the event.
  if (!popup) return {};

  // The event goes out before any window call, so pages have the list even when placing the window
  // fails later; an emit failure stops before the window is touched.
  if (auto sent = app.emit(kNotificationsUpdatedEvent, write_message_notification_list(cards)); !sent) return sent;

  // An empty list only hides the window, so no monitor is needed for it.
  if (cards.empty()) return popup->hide();

  auto monitor = popup_monitor(app);
  if (!monitor) return shell::fail(kNoMonitor);

  const PopupGeometry g = popup_geometry(monitor->work_area, monitor->scale_factor, cards.size());
  // Size, position and show run in that order and stop at the first failure, so the popup is never
  // shown at a new size before it is moved.
  if (auto s = popup->set_size(g.size); !s) return s;
  if (auto s = popup->set_position(g.position); !s) return s;
  return popup->show();
}

std::expected<std::vector<shell::LogicalRect>, std::string> read_card_areas(const Json& value) {
  if (!value.is_array()) return std::unexpected(std::string("expected a list of boxes"));
  if (value.size() > kMaxCards)
    return std::unexpected("more than " + std::to_string(kMaxCards) + " boxes (" + std::to_string(value.size()) + ")");
  // The tallest popup, kMaxCards cards plus the extra space, bounds every box's bottom edge.
  const double max_height = kPopupCardHeight * double(kMaxCards) + kPopupExtraHeight;
  std::vector<shell::LogicalRect> areas;
  for (const Json& box : value) {
    if (!box.is_object()) return std::unexpected(std::string("a box is not an object"));
    double numbers[4];
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      auto member = box.find(keys[i]);
      // is_number refuses numbers sent as text, such as "8".
      if (member == box.end() || !member->is_number())
        return std::unexpected("a box has no number `" + std::string(keys[i]) + "`");
      numbers[i] = member->get<double>();
      // NaN has to be refused here, because every comparison with NaN in the bounds check below is
      // false and would let it pass.
      if (!std::isfinite(numbers[i])) return std::unexpected("a box's `" + std::string(keys[i]) + "` is not finite");
    }
    const shell::LogicalRect area{numbers[0], numbers[1], numbers[2], numbers[3]};
    // Example: x 8 with width 353 ends at 361, past the popup's right edge at kPopupWidth.
    if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 || area.x + area.width > kPopupWidth ||
        area.y + area.height > max_height)
      return std::unexpected(std::string("a box lies outside the popup"));
    areas.push_back(area);
  }
  // Every box is checked before any is used, so a refused list never reaches the window.
  return areas;
}

CommandResult set_notification_card_areas(shell::Application& app, const std::vector<shell::LogicalRect>& areas) {
  shell::Window* popup = app.get_window(kNotificationWindowLabel);
  // Without the popup the call still answers success.
  if (!popup) return Answer::null();
  if (auto s = popup->set_drawn_areas(areas, kPopupCardRadius); !s) return std::unexpected(s.error());
  return Answer::null();
}

}  // namespace vemora
