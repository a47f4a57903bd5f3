#pragma once
// The popup window `message-notifications`: built once at setup, hidden, and
// resized, placed, shown or hidden whenever the card list changes.
#include <expected>
#include <string>
#include <vector>

#include "bridge/command.h"
#include "common/json.h"
#include "common/window_labels.h"
#include "notifications/message_notification.h"
#include "shell/application.h"

namespace vemora {

inline constexpr std::string_view kNotificationWindowLabel = kPopupWindow;
inline constexpr const char* kNotificationsUpdatedEvent = "message-notifications-updated";

// The attributes the popup is built from.
shell::WindowAttributes notification_window_attributes();

// Registers the notification state and builds the popup window, hidden.
shell::Status create_notification_window(shell::Application& app);

// Sends `cards` (display order, privacy applied) to every page, then hides the
// popup for an empty list or sizes it for the cards and shows it at the
// bottom-right corner of the work area of the main window's monitor.
shell::Status refresh_notification_window(shell::Application& app, const std::vector<MessageNotification>& cards);

// The cards' boxes as the popup page lays them out, in the window's logical
// pixels: a list of at most as many {x, y, width, height} as there can be
// cards, each a finite box of positive size inside the largest popup.
std::expected<std::vector<shell::LogicalRect>, std::string> read_card_areas(const Json& value);

// Tells the popup window where its cards are, so that a screen without a
// compositor shows only them and not the clear space around them.
CommandResult set_notification_card_areas(shell::Application& app, const std::vector<shell::LogicalRect>& areas);

}  // namespace vemora
