#pragma once
// The nine card commands. Each answers null (or, for message_notifications,
// the card list) or one error text.
#include <functional>
#include <string>
#include <vector>

#include "bridge/command.h"
#include "notifications/message_notification.h"
#include "notifications/notification_state.h"

namespace vemora {

inline constexpr std::size_t kMaxCards = 3;
inline constexpr std::size_t kTitleLimit = 100;  // code points
inline constexpr std::size_t kBodyLimit = 160;   // code points
inline constexpr const char* kOpenConversationEvent = "open-notification-conversation";

// Brings the main window to the front (the application's own operation,
// handed in so this library does not depend on the start-up code).
using MainWindowRaiser = std::function<shell::Status(shell::Application&)>;

// One card as sent out: with hidden content the body becomes the count text.
MessageNotification notification_privacy_map(const MessageNotification& card, bool hide_content);
// The list as sent out: `displayed`, in order, through notification_privacy_map.
std::vector<MessageNotification> outgoing_notifications(const NotificationCards& cards);
// Stable ascending sort by sequence.
void sort_notification_records(std::vector<MessageNotification>& cards);

CommandResult message_notifications(NotificationState& state);
CommandResult set_notification_session(shell::Application& app, NotificationState& state, const std::string& session_id,
                                       bool hide_content);
CommandResult set_notification_privacy(shell::Application& app, NotificationState& state, const std::string& session_id,
                                       bool hide_content);
CommandResult set_notification_hovered(shell::Application& app, NotificationState& state, bool hovered);
CommandResult show_message_notification(shell::Application& app, NotificationState& state,
                                        MessageNotification notification);
CommandResult open_message_notification(shell::Application& app, NotificationState& state, const std::string& id,
                                        const MainWindowRaiser& raise_main_window);
CommandResult clear_notification_session(shell::Application& app, NotificationState& state,
                                         const std::string& session_id);
CommandResult dismiss_message_notification(shell::Application& app, NotificationState& state, const std::string& id);
CommandResult dismiss_conversation_notifications(shell::Application& app, NotificationState& state,
                                                 const std::string& conversation_id);

}  // namespace vemora
