#pragma once
// One popup card and its JSON forms.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "common/json.h"

namespace vemora {

struct MessageNotification {
  std::string id;  // the message id
  std::string conversationId;
  std::string sessionId;  // the notification session that sent the card
  std::string title;
  std::string body;
  std::uint64_t unreadCount = 1;
  // Order of acceptance. Internal: never read from or written to JSON.
  std::int64_t sequence = 0;

  bool operator==(const MessageNotification&) const = default;
};

// The event payload asking the main window to open a conversation.
struct OpenConversationPayload {
  std::string conversationId;
  std::string sessionId;
};

// Compact object: id, conversationId, sessionId, title, body, unreadCount.
Json write_message_notification(const MessageNotification& card);
Json write_message_notification_list(const std::vector<MessageNotification>& cards);
Json write_open_conversation_payload(const OpenConversationPayload& payload);

// Reading answers the card or the reason it was refused. An object may carry
// its keys in any order (others ignored, unreadCount defaults to 1); an array
// carries the six values in field order, the last one optional.
std::expected<MessageNotification, std::string> read_message_notification(const Json& value);
std::expected<MessageNotification, std::string> read_message_notification_object(const Json& value);
std::expected<MessageNotification, std::string> read_message_notification_array(const Json& value);

// The first `limit` Unicode code points of UTF-8 `text`.
std::string cut_code_points(const std::string& text, std::size_t limit);

}  // namespace vemora
