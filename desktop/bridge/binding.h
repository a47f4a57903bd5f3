#pragma once
// Binding adapters: turn a plain body into a SyncBody that binds its
// parameters from the Invocation in binding order, stopping at the first
// refusal (the body then does not run).
//
//   CommandResult read_downloaded_file(shell::Application& app, const std::string& user_id,
//                                      const std::string& file_id, std::uint64_t start,
//                                      std::uint64_t end);
//
//   void register_file_action_commands(CommandRegistry& registry) {
//     registry.add("read_downloaded_file",
//                  bind_command(read_downloaded_file, arg::app(), arg::text("userId"),
//                               arg::text("fileId"), arg::u64("start"), arg::u64("end")));
//     registry.add("store_downloaded_file",
//                  bind_command(store_downloaded_file, arg::app(), arg::raw()));
//   }
//
// Binders for the parameter sources:
//   arg::app()              -> shell::Application&
//   arg::state<T>("cache")  -> T&            (refused when no T is registered)
//   arg::text("key")        -> std::string
//   arg::boolean("key")     -> bool
//   arg::u64("key")         -> std::uint64_t
//   arg::json("key")        -> const Json&   (for types read by their own area)
//   arg::raw()              -> const RawRequest&  (bytes and headers, as they came)
// Any callable `std::expected<T, std::string>(Invocation&)` is a binder too, e.g.
// one that reads a list of records from arg::json and refuses with
// `in.invalid_argument(key, reason)`.
//
// A body may return CommandResult, Answer, shell::Status (null on success),
// std::expected<T, std::string> or a plain T where T converts to Json, or void.
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/command.h"

namespace vemora {

// The raw request as a raw-body command receives it.
struct RawRequest {
  bool raw = false;  // false: the page sent JSON text (the body's own check)
  const std::vector<std::uint8_t>& bytes;
  const shell::Headers& headers;
  // The header's value, or nullptr; names are lower case.
  const std::string* header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

namespace arg {

inline auto app() {
  return [](Invocation& in) -> std::expected<std::reference_wrapper<shell::Application>, std::string> {
    return std::ref(in.app());
  };
}

template <class T>
auto state(std::string_view param) {
  return [param](Invocation& in) -> std::expected<std::reference_wrapper<T>, std::string> {
    auto value = in.template state<T>(param);
    if (!value) return std::unexpected(value.error());
    // Managed state lives until exit, so a reference stays valid.
    return std::ref(**value);
  };
}

inline auto text(std::string_view key) {
  return [key](Invocation& in) { return in.text(key); };
}
inline auto boolean(std::string_view key) {
  return [key](Invocation& in) { return in.boolean(key); };
}
inline auto u64(std::string_view key) {
  return [key](Invocation& in) { return in.u64(key); };
}
inline auto json(std::string_view key) {
  return [key](Invocation& in) -> std::expected<std::reference_wrapper<const Json>, std::string> {
    auto m = in.json(key);
    if (!m) return std::unexpected(m.error());
    return std::cref(**m);
  };
}
inline auto raw() {
  return [](Invocation& in) -> std::expected<RawRequest, std::string> {
    return RawRequest{in.is_raw(), in.body(), in.headers()};
  };
}

}  // namespace arg

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class R>
CommandResult to_command_result(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, CommandResult>) {
    return std::forward<R>(result);
  } else if constexpr (std::is_same_v<T, Answer>) {
    return std::forward<R>(result);
  } else if constexpr (is_expected<T>::value) {
    if (!result) return std::unexpected(std::string(result.error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return Answer::null();
    } else {
      return to_command_result(std::move(*result));
    }
  } else {
    return Answer::of(Json(std::forward<R>(result)));
  }
}

template <class Body, class Tuple>
CommandResult call_body(const Body& body, Tuple&& bound) {
  using R = decltype(std::apply(body, std::forward<Tuple>(bound)));
  if constexpr (std::is_void_v<R>) {
    std::apply(body, std::forward<Tuple>(bound));
    return Answer::null();
  } else {
    return to_command_result(std::apply(body, std::forward<Tuple>(bound)));
  }
}

template <class Body, class Tuple>
CommandResult bind_next(Invocation&, const Body& body, Tuple&& bound) {
  return call_body(body, std::forward<Tuple>(bound));
}

template <class Body, class Tuple, class First, class... Rest>
CommandResult bind_next(Invocation& in, const Body& body, Tuple&& bound, const First& first, const Rest&... rest) {
  auto value = first(in);
  if (!value) return std::unexpected(std::move(value.error()));
  using V = typename decltype(value)::value_type;
  return bind_next(in, body, std::tuple_cat(std::forward<Tuple>(bound), std::tuple<V>(std::move(*value))), rest...);
}

}  // namespace detail

// Binds `binders` in order, then calls `body` with the bound values.
template <class Body, class... Binders>
SyncBody bind_command(Body body, Binders... binders) {
  return [body = std::move(body), ... binders = std::move(binders)](Invocation& in) -> CommandResult {
    return detail::bind_next(in, body, std::tuple<>{}, binders...);
  };
}

}  // namespace vemora
