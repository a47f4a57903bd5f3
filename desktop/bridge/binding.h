#pragma once
// Binding adapters: turn a plain body into a command declaration whose body
// binds its parameters from the Invocation in binding order, stopping at the
// first refusal (the body then does not run).
//
//   CommandResult read_downloaded_file(shell::Application& app, const std::string& user_id,
//                                      const std::string& file_id, std::uint64_t start,
//                                      std::uint64_t end);
//
//   void register_file_action_commands(CommandRegistry& registry) {
//     registry.declare(command("read_downloaded_file", {kMainWindow}, read_downloaded_file,
//                              arg::app(), arg::text("userId"), arg::text("fileId"),
//                              arg::u64("start"), arg::u64("end")));
//     registry.declare(command("store_downloaded_file", {kMainWindow}, store_downloaded_file,
//                              arg::app(), arg::raw()));
//   }
//
// Binders for the parameter sources; each also describes its parameter, and
// the declaration's parameter list is read off the binders it binds with:
//   arg::app()                      -> shell::Application&
//   arg::caller()                   -> CallerPage    (the calling window and page)
//   arg::state<T>("cache")          -> T&            (refused when no T is registered)
//   arg::text("key")                -> std::string
//   arg::boolean("key")             -> bool
//   arg::u64("key")                 -> std::uint64_t (a sign, even on 0, refuses)
//   arg::record("key", "Type", read) -> T, for types read by their own area:
//                                       `read` is std::expected<T, std::string>(const Json&),
//                                       and its reason is the refusal's
//   arg::raw()                      -> const RawRequest&  (bytes and headers, as they came)
//
// A body may return CommandResult, Answer, shell::Status (null on success),
// std::expected<T, std::string> or a plain T where T converts to Json, or void.
// A deferred body takes a Reply after its bound parameters and answers through
// it exactly once, from any thread.
#include <functional>
#include <initializer_list>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/command.h"
#include "bridge/command_registry.h"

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

using Reply = std::function<void(CommandResult)>;

// A binder: how one parameter is described and bound.
template <class Bind>
struct Binder {
  ParamSpec spec;
  Bind bind;
  auto operator()(Invocation& in) const { return bind(in); }
};

template <class Bind>
Binder<Bind> make_binder(ParamSpec spec, Bind bind) {
  return {spec, std::move(bind)};
}

namespace arg {

using Source = ParamSpec::Source;

inline auto app() {
  return make_binder({Source::App, "app", "app"},
                     [](Invocation& in) -> std::expected<std::reference_wrapper<shell::Application>, std::string> {
                       return std::ref(in.app());
                     });
}

inline auto caller() {
  return make_binder({Source::Caller, "caller", "caller"},
                     [](Invocation& in) -> std::expected<CallerPage, std::string> { return in.caller(); });
}

template <class T>
auto state(std::string_view param) {
  return make_binder({Source::State, param, "state"},
                     [param](Invocation& in) -> std::expected<std::reference_wrapper<T>, std::string> {
                       auto value = in.template state<T>(param);
                       if (!value) return std::unexpected(value.error());
                       // Managed state lives until exit, so a reference stays valid.
                       return std::ref(**value);
                     });
}

inline auto text(std::string_view key) {
  return make_binder({Source::Json, key, "text"}, [key](Invocation& in) { return in.text(key); });
}

inline auto boolean(std::string_view key) {
  return make_binder({Source::Json, key, "boolean"}, [key](Invocation& in) { return in.boolean(key); });
}

inline auto u64(std::string_view key) {
  return make_binder({Source::Json, key, "u64"}, [key](Invocation& in) { return in.u64(key); });
}

template <class Read>
auto record(std::string_view key, std::string_view type, Read read) {
  return make_binder({Source::Json, key, type}, [key, read](Invocation& in) {
    using T = typename std::invoke_result_t<const Read&, const Json&>::value_type;
    auto member = in.json(key);
    if (!member) return std::expected<T, std::string>(std::unexpected(member.error()));
    auto value = read(**member);
    if (!value) return std::expected<T, std::string>(std::unexpected(in.invalid_argument(key, value.error())));
    return std::expected<T, std::string>(std::move(*value));
  });
}

inline auto raw() {
  return make_binder({Source::Raw, "request", "raw"}, [](Invocation& in) -> std::expected<RawRequest, std::string> {
    return RawRequest{in.is_raw(), in.body(), in.headers()};
  });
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

// Binds `binders` in order into a tuple and hands it to `then`; the first
// refusal is returned instead.
template <class Then, class Tuple>
auto bind_next(Invocation&, const Then& then, Tuple&& bound) {
  return then(std::forward<Tuple>(bound));
}

template <class Then, class Tuple, class First, class... Rest>
auto bind_next(Invocation& in, const Then& then, Tuple&& bound, const First& first, const Rest&... rest)
    -> decltype(then(std::tuple<>{})) {
  auto value = first(in);
  if (!value) return std::unexpected(std::move(value.error()));
  using V = typename decltype(value)::value_type;
  return bind_next(in, then, std::tuple_cat(std::forward<Tuple>(bound), std::tuple<V>(std::move(*value))), rest...);
}

template <class Body, class... Binders>
SyncBody bind_sync(Body body, Binders... binders) {
  return [body = std::move(body), ... binders = std::move(binders)](Invocation& in) -> CommandResult {
    auto then = [&body](auto&& bound) -> CommandResult {
      return call_body(body, std::forward<decltype(bound)>(bound));
    };
    return bind_next(in, then, std::tuple<>{}, binders...);
  };
}

template <class Body, class... Binders>
AsyncBody bind_deferred(Body body, Binders... binders) {
  return [body = std::move(body), ... binders = std::move(binders)](std::shared_ptr<Invocation> in, Reply reply) {
    auto then = [&](auto&& bound) -> std::expected<void, std::string> {
      std::apply(body, std::tuple_cat(std::forward<decltype(bound)>(bound), std::tuple<Reply>(reply)));
      return {};
    };
    if (auto bound = bind_next(*in, then, std::tuple<>{}, binders...); !bound) reply(std::unexpected(bound.error()));
  };
}

inline std::vector<std::string> labels(std::initializer_list<std::string_view> callers) {
  return {callers.begin(), callers.end()};
}

}  // namespace detail

// The window labels that may call a command.
using Callers = std::initializer_list<std::string_view>;

// A command whose body runs on the main thread to its end.
template <class Body, class... Binders>
CommandDeclaration command(std::string name, Callers callers, Body body, Binders... binders) {
  return {std::move(name),
          RunOn::MainThread,
          {binders.spec...},
          detail::labels(callers),
          detail::bind_sync(std::move(body), std::move(binders)...),
          {}};
}

// A command whose body may block: bound and run on a worker thread, answered
// with its result.
template <class Body, class... Binders>
CommandDeclaration worker_command(std::string name, Callers callers, Body body, Binders... binders) {
  return {std::move(name),
          RunOn::Worker,
          {binders.spec...},
          detail::labels(callers),
          detail::bind_sync(std::move(body), std::move(binders)...),
          {}};
}

// A command bound on a worker thread whose body answers later through the
// Reply it is given after its parameters.
template <class Body, class... Binders>
CommandDeclaration deferred_command(std::string name, Callers callers, Body body, Binders... binders) {
  return {std::move(name),
          RunOn::Deferred,
          {binders.spec...},
          detail::labels(callers),
          {},
          detail::bind_deferred(std::move(body), std::move(binders)...)};
}

// Just the binding, for tests and tools that run a body without declaring it.
template <class Body, class... Binders>
SyncBody bind_command(Body body, Binders... binders) {
  return detail::bind_sync(std::move(body), std::move(binders)...);
}

}  // namespace vemora
