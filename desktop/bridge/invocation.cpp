/*
 * Wraps one shell call so a command's arguments can be read by key as typed values, each failure
 * coming back as an error text instead of an exception. The text, boolean and u64 readers all go
 * through member. member parses the JSON payload on first use and keeps either the parsed value or
 * the parse failure for every later read, so a payload is parsed at most once however many
 * arguments are read. Every error text names both the key and the command.
 */
#include "bridge/command.h"

namespace vemora {

Invocation::Invocation(shell::Application& app, shell::Call call) : app_(&app), call_(std::move(call)) {}

// Example: key `start`, command `read_downloaded_file` and reason "bad" give "invalid args `start`
// for command `read_downloaded_file`: bad".
std::string Invocation::invalid_argument(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + std::string(reason);
}

std::string Invocation::state_missing(std::string_view param) const {
  return "state not registered for parameter `" + std::string(param) + "` of command `" + call_.name + "`";
}

std::expected<const Json*, std::string> Invocation::member(std::string_view key) const {
  // The raw flag is checked before any parsing, so raw bytes are refused even when they would be
  // valid JSON.
  if (call_.payload.raw)
    return std::unexpected(invalid_argument(key, "expected a JSON object of arguments, got raw bytes"));
  if (!parsed_) {
    parsed_ = true;
    // An empty payload counts as an object with no keys, so each argument is then refused as
    // missing, not as bad JSON.
    if (call_.payload.bytes.empty()) {
      payload_ = Json::object();
    } else {
      try {
        payload_ = Json::parse(call_.payload.bytes.begin(), call_.payload.bytes.end());
      } catch (const Json::parse_error& e) {
        parse_error_ = std::string("arguments are not valid JSON: ") + e.what();
      }
    }
  }
  // A cached parse failure is returned for every key asked, each time naming the key being read.
  if (!parse_error_.empty()) return std::unexpected(invalid_argument(key, parse_error_));
  if (!payload_.is_object()) return std::unexpected(invalid_argument(key, "arguments must be a JSON object"));
  auto it = payload_.find(std::string(key));
  if (it == payload_.end()) return std::unexpected(invalid_argument(key, "missing required key " + std::string(key)));
  // The pointer refers into payload_, which is never parsed again, so it stays valid as long as
  // this Invocation lives.
  return &*it;
}

std::expected<const Json*, std::string> Invocation::json(std::string_view key) const { return member(key); }

std::expected<std::string, std::string> Invocation::text(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (!(*m)->is_string()) return std::unexpected(invalid_argument(key, "invalid type: expected a string"));
  return (*m)->get<std::string>();
}

std::expected<bool, std::string> Invocation::boolean(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (!(*m)->is_boolean()) return std::unexpected(invalid_argument(key, "invalid type: expected a boolean"));
  return (*m)->get<bool>();
}

std::expected<std::uint64_t, std::string> Invocation::u64(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  const Json& v = **m;
  // The reader keeps every integer written without a sign as unsigned and
  // every one written with a minus as signed, `-0` included: any sign refuses.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer())
    return std::unexpected(
        invalid_argument(key, "invalid value: expected an unsigned 64-bit integer, got a negative integer"));
  // Fractions, exponents and integers past 2^64 - 1 all parse as floating point.
  if (v.is_number_float())
    return std::unexpected(invalid_argument(
        key,
        "invalid value: expected an unsigned 64-bit integer (0 to 18446744073709551615, no fraction or exponent)"));
  return std::unexpected(invalid_argument(key, "invalid type: expected an unsigned 64-bit integer"));
}

}  // namespace vemora
