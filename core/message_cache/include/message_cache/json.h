#pragma once
// CachedMessage as it crosses the bridge: read from the page's JSON, written
// back as compact objects with the keys in field order.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "message_cache/cached_message.h"

namespace vemora::core {

// Fields in their order; the JSON keys are the camel-case names.
enum class CachedMessageField { Id, ConversationId, SenderUserId, Seq, Text, AcceptedAt, MessageJson };

// The field a JSON key names; nullopt for every other key (those are ignored).
std::optional<CachedMessageField> cached_message_field_id(std::string_view key);

// Each answers the record or the reason it does not read. Both JSON value
// types are read alike.
std::expected<CachedMessage, std::string> read_cached_message_object(const nlohmann::json& value);
std::expected<CachedMessage, std::string> read_cached_message_object(const nlohmann::ordered_json& value);
std::expected<CachedMessage, std::string> read_cached_message_array(const nlohmann::json& value);
std::expected<CachedMessage, std::string> read_cached_message_array(const nlohmann::ordered_json& value);
// The whole list, or the reason of the first element that does not read.
std::expected<std::vector<CachedMessage>, std::string> read_cached_message_list(const nlohmann::json& value);
std::expected<std::vector<CachedMessage>, std::string> read_cached_message_list(const nlohmann::ordered_json& value);

// Key order is part of the form, hence the ordered JSON type.
nlohmann::ordered_json write_cached_message(const CachedMessage& record);
nlohmann::ordered_json write_cached_message_list(const std::vector<CachedMessage>& records);

}  // namespace vemora::core
