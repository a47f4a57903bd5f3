/*
 * Converts cached message records between JSON and CachedMessage, for both nlohmann::json and
 * nlohmann::ordered_json through shared templates. A record is read either as an object keyed by
 * field name or as a positional array of six or seven values. Both paths collect one pointer per
 * field and pass them to read_fields, which checks the types and reports the first problem as a
 * message. A list is read element by element and fails as a whole on its first bad element.
 * Writing produces the object form with keys in field order and messageJson always present, so
 * written lists read back as equal records.
 */
#include "message_cache/json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace vemora::core {

namespace {

using value_t = nlohmann::json::value_t;

constexpr std::size_t kFieldCount = 7;
// Key order is field order: a key's index here is the value of its CachedMessageField.
// cached_message_field_id, read_fields and the array form all rely on this, so reordering the keys
// changes what each position means.
constexpr std::array<std::string_view, kFieldCount> kKeys{"id",   "conversationId", "senderUserId", "seq",
                                                          "text", "acceptedAt",     "messageJson"};
// Room reserved up front: one mebibyte of records; larger lists grow as read.
constexpr std::size_t kReservedRecords = 6898;
constexpr std::string_view kExpectedArray = "struct CachedMessage with 7 elements";

using Reason = std::unexpected<std::string>;

// Names a value's JSON type for error messages. Numbers carry their dumped text, so 42 reads as
// "the integer `42`" and 7.5 as "the floating-point number `7.5`". Strings, arrays and objects are
// named without their contents.
template <class J>
std::string describe(const J& value) {
  switch (value.type()) {
    case value_t::null: return "null";
    case value_t::boolean: return value.template get<bool>() ? "the boolean `true`" : "the boolean `false`";
    case value_t::number_integer:
    case value_t::number_unsigned: return "the integer `" + value.dump() + "`";
    case value_t::number_float: return "the floating-point number `" + value.dump() + "`";
    case value_t::string: return "a string";
    case value_t::array: return "an array";
    case value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

// Names the field by its JSON key, e.g. "invalid type for `id`: expected a string, got the integer
// `1`".
template <class J>
std::string type_error(CachedMessageField field, std::string_view expected, const J& got) {
  return "invalid type for `" + std::string(kKeys[static_cast<std::size_t>(field)]) + "`: expected " +
         std::string(expected) + ", got " + describe(got);
}

template <class J>
std::expected<std::string, std::string> read_text(CachedMessageField field, const J& value) {
  if (!value.is_string()) return Reason(type_error(field, "a string", value));
  return value.template get<std::string>();
}

// The parser stores a non-negative integer as unsigned and a negative one as signed, so both
// branches are needed. An unsigned value is checked against the int64 maximum: 9223372036854775807
// passes, and 9223372036854775808 gets its own value message.
template <class J>
std::expected<std::int64_t, std::string> read_seq(const J& value) {
  if (value.is_number_unsigned()) {
    auto n = value.template get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Reason("invalid value for `seq`: " + value.dump() +
                    " is above the largest signed 64-bit integer 9223372036854775807");
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  // A number written with a fraction or an exponent is read as floating point,
  // whatever its value: 12.0 and 1e3 are refused.
  return Reason(type_error(CachedMessageField::Seq, "a signed 64-bit integer", value));
}

// messageJson is the only field that may be null; null becomes an empty optional, which stays
// distinct from an empty string.
template <class J>
std::expected<std::optional<std::string>, std::string> read_message_json(const J& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return Reason(type_error(CachedMessageField::MessageJson, "a string or null", value));
  return value.template get<std::string>();
}

// Reads the fields in field order from their values; a null pointer is a
// missing field. A value of the wrong type is reported before a missing
// field, and of several missing fields the first in field order.
template <class J>
std::expected<CachedMessage, std::string> read_fields(const std::array<const J*, kFieldCount>& values) {
  using F = CachedMessageField;
  CachedMessage record;
  // Only the first absent required field is remembered, and the loop goes on, so a type error in a
  // later field is still reported first.
  std::optional<std::size_t> first_missing;
  // String fields are written through this table by index. The two null entries are Seq and
  // MessageJson, which the branches below take before the table is used, so it must stay in step
  // with kKeys.
  std::string* texts[kFieldCount] = {
      &record.id, &record.conversation_id, &record.sender_user_id, nullptr, &record.text, &record.accepted_at, nullptr};
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto field = static_cast<F>(i);
    if (!values[i]) {
      // An absent messageJson is not an error; the record keeps its empty optional.
      if (field != F::MessageJson && !first_missing) first_missing = i;
      continue;
    }
    if (field == F::Seq) {
      auto seq = read_seq(*values[i]);
      if (!seq) return Reason(seq.error());
      record.seq = *seq;
    } else if (field == F::MessageJson) {
      auto message_json = read_message_json(*values[i]);
      if (!message_json) return Reason(message_json.error());
      record.message_json = std::move(*message_json);
    } else {
      auto text = read_text(field, *values[i]);
      if (!text) return Reason(text.error());
      *texts[i] = std::move(*text);
    }
  }
  if (first_missing) return Reason("missing field `" + std::string(kKeys[*first_missing]) + "`");
  return record;
}

}  // namespace

// Exact, case-sensitive match by linear search. The position found is cast straight to the enum,
// so "seq" gives the field at index 3 and "Seq" gives nullopt.
std::optional<CachedMessageField> cached_message_field_id(std::string_view key) {
  auto it = std::find(kKeys.begin(), kKeys.end(), key);
  if (it == kKeys.end()) return std::nullopt;
  return static_cast<CachedMessageField>(it - kKeys.begin());
}

namespace {

template <class J>
std::expected<CachedMessage, std::string> read_object(const J& value) {
  if (!value.is_object())
    return Reason("invalid type: expected struct CachedMessage as an object, got " + describe(value));
  // Keys that match no field, such as "extra" or "ID", are skipped rather than refused. Fields
  // whose pointer stays null count as missing in read_fields.
  std::array<const J*, kFieldCount> values{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (auto field = cached_message_field_id(it.key())) values[static_cast<std::size_t>(*field)] = &it.value();
  }
  return read_fields(values);
}

template <class J>
std::expected<CachedMessage, std::string> read_array(const J& value) {
  if (!value.is_array())
    return Reason("invalid type: expected struct CachedMessage as an array, got " + describe(value));
  const std::size_t n = value.size();
  // Six or seven values are accepted. With six, the messageJson pointer stays null and reads as
  // absent; lengths such as 5, 0 or 8 are refused.
  if (n < kFieldCount - 1 || n > kFieldCount)
    return Reason("invalid length " + std::to_string(n) + ", expected " + std::string(kExpectedArray));
  std::array<const J*, kFieldCount> values{};
  for (std::size_t i = 0; i < n; ++i) values[i] = &value[i];
  return read_fields(values);
}

template <class J>
std::expected<std::vector<CachedMessage>, std::string> read_list(const J& value) {
  if (!value.is_array())
    return Reason("invalid type: expected an array of struct CachedMessage, got " + describe(value));
  std::vector<CachedMessage> records;
  records.reserve(std::min(value.size(), kReservedRecords));
  for (std::size_t i = 0; i < value.size(); ++i) {
    const J& element = value[i];
    std::expected<CachedMessage, std::string> record;
    // Each element chooses its form on its own, so one list may mix objects and arrays.
    if (element.is_object()) {
      record = read_object(element);
    } else if (element.is_array()) {
      record = read_array(element);
    } else {
      record = Reason("invalid type: expected struct CachedMessage (an object or an array), got " + describe(element));
    }
    // Records already read are discarded. The index is prefixed, e.g. "element 2: missing field
    // `conversationId`".
    if (!record) return Reason("element " + std::to_string(i) + ": " + record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

std::expected<CachedMessage, std::string> read_cached_message_object(const nlohmann::json& value) {
  return read_object(value);
}
std::expected<CachedMessage, std::string> read_cached_message_object(const nlohmann::ordered_json& value) {
  return read_object(value);
}
std::expected<CachedMessage, std::string> read_cached_message_array(const nlohmann::json& value) {
  return read_array(value);
}
std::expected<CachedMessage, std::string> read_cached_message_array(const nlohmann::ordered_json& value) {
  return read_array(value);
}
std::expected<std::vector<CachedMessage>, std::string> read_cached_message_list(const nlohmann::json& value) {
  return read_list(value);
}
std::expected<std::vector<CachedMessage>, std::string> read_cached_message_list(const nlohmann::ordered_json& value) {
  return read_list(value);
}

// ordered_json keeps insertion order, so keys come out in kKeys order. messageJson is written as
// null when unset, and read_message_json turns that null back into an empty optional.
nlohmann::ordered_json write_cached_message(const CachedMessage& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = record.id;
  out["conversationId"] = record.conversation_id;
  out["senderUserId"] = record.sender_user_id;
  out["seq"] = record.seq;
  out["text"] = record.text;
  out["acceptedAt"] = record.accepted_at;
  if (record.message_json) {
    out["messageJson"] = *record.message_json;
  } else {
    out["messageJson"] = nullptr;
  }
  return out;
}

nlohmann::ordered_json write_cached_message_list(const std::vector<CachedMessage>& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const CachedMessage& record : records) out.push_back(write_cached_message(record));
  return out;
}

}  // namespace vemora::core
