#pragma once
// The popup window `message-notifications`: built once at setup, hidden, and
// resized, placed, shown or hidden whenever the card list changes.
#include <vector>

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

}  // namespace vemora
