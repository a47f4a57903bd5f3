/*
 * Converts popup cards to and from JSON and trims text by Unicode code point. Readers accept
 * either an object keyed by name or an array in field order. Both pass each value through one
 * field setter that checks its JSON type, and they answer either the card or a reason string in
 * the wording the tests match. Writers emit the six keys in field order and never the internal
 * sequence.
 */
#include "notifications/message_notification.h"

#include <array>
#include <optional>
#include <string_view>

namespace vemora {

namespace {

// Wording shared by the array reader's type and length errors; the object reader names the struct
// without the count.
constexpr std::string_view kExpectedStruct = "struct MessageNotification with 6 elements";

// The JSON keys, in field order.
enum class Field { Id, ConversationId, SessionId, Title, Body, UnreadCount };
// Indexed by Field, so a Field's integer value is its key's position. The readers rely on
// UnreadCount being the sixth and last.
constexpr std::array<std::string_view, 6> kFieldKeys{"id",    "conversationId", "sessionId",
                                                     "title", "body",           "unreadCount"};

// Linear search over the six keys. A key not listed answers nullopt, which the object reader
// skips.
std::optional<Field> message_notification_field_id(std::string_view key) {
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i)
    if (kFieldKeys[i] == key) return static_cast<Field>(i);
  return std::nullopt;
}

// Names the JSON kind for refusal messages. Signed and unsigned integers read the same, and any
// kind not listed falls to the default.
std::string_view type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    default: return "an unsupported value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + std::string(type_name(v)) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<std::uint64_t, std::string> read_count(const Json& v) {
  // Non-negative integer literals parse as unsigned; negative ones as signed;
  // fractions, exponents and integers beyond 64 bits as floating point.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A negative integer reaches here as signed and is refused by value, quoting it: -1 gives
  // "invalid value: integer -1, expected an unsigned 64-bit integer".
  if (v.is_number_integer())
    return std::unexpected("invalid value: integer " + v.dump() + ", expected an unsigned 64-bit integer");
  return std::unexpected(invalid_type(v, "an unsigned 64-bit integer"));
}

// Stores `v` into the field; answers the refusal reason on a bad value.
std::expected<void, std::string> set_field(MessageNotification& card, Field field, const Json& v) {
  // The count is the only numeric field, so it is handled first; every other field must be a
  // string.
  if (field == Field::UnreadCount) {
    auto n = read_count(v);
    if (!n) return std::unexpected(n.error());
    card.unreadCount = *n;
    return {};
  }
  auto s = read_text(v);
  if (!s) return std::unexpected(s.error());
  switch (field) {
    case Field::Id: card.id = std::move(*s); break;
    case Field::ConversationId: card.conversationId = std::move(*s); break;
    case Field::SessionId: card.sessionId = std::move(*s); break;
    case Field::Title: card.title = std::move(*s); break;
    case Field::Body: card.body = std::move(*s); break;
    case Field::UnreadCount: break;
  }
  return {};
}

}  // namespace

Json write_message_notification(const MessageNotification& card) {
  Json out = Json::object();
  out["id"] = card.id;
  out["conversationId"] = card.conversationId;
  out["sessionId"] = card.sessionId;
  out["title"] = card.title;
  out["body"] = card.body;
  out["unreadCount"] = card.unreadCount;
  return out;
}

Json write_message_notification_list(const std::vector<MessageNotification>& cards) {
  Json out = Json::array();
  for (const auto& card : cards) out.push_back(write_message_notification(card));
  return out;
}

Json write_open_conversation_payload(const OpenConversationPayload& payload) {
  Json out = Json::object();
  out["conversationId"] = payload.conversationId;
  out["sessionId"] = payload.sessionId;
  return out;
}

std::expected<MessageNotification, std::string> read_message_notification_object(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct MessageNotification"));
  MessageNotification card;
  // A field is marked only after its value is stored, so a refused value ends the read before any
  // missing-field check runs.
  std::array<bool, 6> seen{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto field = message_notification_field_id(it.key());
    // Unknown keys, `sequence` among them, are skipped, so JSON can never set the internal order.
    if (!field) continue;
    if (auto s = set_field(card, *field, it.value()); !s) return std::unexpected(s.error());
    seen[static_cast<std::size_t>(*field)] = true;
  }
  // Indexes 0 to 4 are the five string fields, all required; the first missing one in field order
  // is named in the error.
  for (std::size_t i = 0; i < 5; ++i)
    if (!seen[i]) return std::unexpected("missing field `" + std::string(kFieldKeys[i]) + "`");
  if (!seen[5]) card.unreadCount = 1;
  // The sequence is set when the card is accepted, never taken from input.
  card.sequence = 0;
  return card;
}

std::expected<MessageNotification, std::string> read_message_notification_array(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, std::string(kExpectedStruct)));
  const std::size_t n = value.size();
  // Only five or six values pass: `[]` gives "invalid length 0, expected struct
  // MessageNotification with 6 elements".
  if (n < 5)
    return std::unexpected("invalid length " + std::to_string(n) + ", expected " + std::string(kExpectedStruct));
  if (n > 6)
    return std::unexpected("invalid length " + std::to_string(n) + ", expected " + std::string(kExpectedStruct));
  MessageNotification card;
  // Position i is Field i, so the first five values must be strings and the sixth the unread
  // count. The first bad value ends the read.
  for (std::size_t i = 0; i < n; ++i)
    if (auto s = set_field(card, static_cast<Field>(i), value[i]); !s) return std::unexpected(s.error());
  if (n == 5) card.unreadCount = 1;
  card.sequence = 0;
  return card;
}

std::expected<MessageNotification, std::string> read_message_notification(const Json& value) {
  // Only arrays take the positional form. Everything else, strings and null included, goes to the
  // object reader, which refuses anything that is not an object.
  if (value.is_array()) return read_message_notification_array(value);
  return read_message_notification_object(value);
}

std::string cut_code_points(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  // Counts lead bytes and returns the text before the lead byte that would begin code point
  // limit+1. For "漢字かな", three bytes per character, with limit 2: lead bytes sit at 0, 3 and 6,
  // and at 6 the count is already 2, so bytes 0 to 5 come back. Text with no more than `limit`
  // code points is returned whole.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A code point starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace vemora
