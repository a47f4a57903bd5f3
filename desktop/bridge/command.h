#pragma once
// What a command body sees of its call, and what it answers.
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "shell/application.h"
#include "shell/bridge.h"

namespace vemora {

// The page that made a call: its window, and which of the window's documents
// (shell::Call::page), so state a page owns is refused to the next one.
struct CallerPage {
  std::string window;
  std::uint64_t page = 0;
  bool operator==(const CallerPage&) const = default;
  auto operator<=>(const CallerPage&) const = default;
};

// A body's successful answer: a JSON value, null, or raw bytes.
struct Answer {
  enum class Kind { Json, Null, Raw };
  Kind kind = Kind::Null;
  Json json;
  std::vector<std::uint8_t> bytes;

  static Answer null() { return {}; }
  static Answer of(Json value) {
    Answer a;
    a.kind = Kind::Json;
    a.json = std::move(value);
    return a;
  }
  static Answer raw(std::vector<std::uint8_t> b) {
    Answer a;
    a.kind = Kind::Raw;
    a.bytes = std::move(b);
    return a;
  }
};

// A command's outcome: its answer or one error text.
using CommandResult = std::expected<Answer, std::string>;

// One call being bound. Bodies' adapters take their arguments from it in the
// command's binding order and stop at the first refusal.
class Invocation {
 public:
  Invocation(shell::Application& app, shell::Call call);

  const std::string& command() const { return call_.name; }
  const std::string& window_label() const { return call_.window_label; }
  CallerPage caller() const { return {call_.window_label, call_.page}; }
  shell::Application& app() const { return *app_; }

  // JSON arguments, by camel-case key. Each answers the invalid-argument
  // refusal (naming key, command and reason) when the value breaks its rule.
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
  // The member itself, for argument types read by their own subsystem.
  std::expected<const Json*, std::string> json(std::string_view key) const;
  std::string invalid_argument(std::string_view key, std::string_view reason) const;

  // Managed state of type T, refused (naming parameter and command) when none
  // is registered.
  template <class T>
  std::expected<std::shared_ptr<T>, std::string> state(std::string_view param) const {
    auto value = app_->state().template get<T>();
    if (!value) return std::unexpected(state_missing(param));
    return value;
  }

  // The raw request: the body bytes (JSON text for a JSON call) and headers.
  bool is_raw() const { return call_.payload.raw; }
  const std::vector<std::uint8_t>& body() const { return call_.payload.bytes; }
  const shell::Headers& headers() const { return call_.headers; }

 private:
  std::string state_missing(std::string_view param) const;
  std::expected<const Json*, std::string> member(std::string_view key) const;

  shell::Application* app_;
  shell::Call call_;
  // Parsed once on first use; a parse failure is kept as the reason.
  mutable bool parsed_ = false;
  mutable Json payload_;
  mutable std::string parse_error_;
};

using SyncBody = std::function<CommandResult(Invocation&)>;
// An asynchronous body answers through `reply` exactly once, from any thread.
using AsyncBody = std::function<void(std::shared_ptr<Invocation>, std::function<void(CommandResult)> reply)>;

}  // namespace vemora
