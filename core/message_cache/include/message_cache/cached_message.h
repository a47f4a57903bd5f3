#pragma once
// One conversation message as the cache keeps it.
#include <cstdint>
#include <optional>
#include <string>

namespace vemora::core {

struct CachedMessage {
  std::string id;
  std::string conversation_id;
  std::string sender_user_id;
  std::int64_t seq = 0;  // order within the conversation
  std::string text;
  std::string accepted_at;                  // as the client gave it, never parsed
  std::optional<std::string> message_json;  // the client's whole record; absent is NULL

  bool operator==(const CachedMessage&) const = default;
};

}  // namespace vemora::core
