// Binds the card commands' arguments, in each command's binding order, and
// runs their bodies.
#include "app/register_commands.h"
#include "notifications/notification_commands.h"

namespace vemora {

namespace {

using StatePtr = std::shared_ptr<NotificationState>;

std::expected<StatePtr, std::string> bind_state(Invocation& inv) { return inv.state<NotificationState>("state"); }

std::expected<MessageNotification, std::string> bind_notification(Invocation& inv) {
  auto value = inv.json("notification");
  if (!value) return std::unexpected(value.error());
  auto card = read_message_notification(**value);
  if (!card) return std::unexpected(inv.invalid_argument("notification", card.error()));
  return card;
}

// Session id and hide-content flag, shared by two commands.
CommandResult bind_session_and_flag(
    Invocation& inv, CommandResult (*body)(shell::Application&, NotificationState&, const std::string&, bool)) {
  auto state = bind_state(inv);
  if (!state) return std::unexpected(state.error());
  auto session_id = inv.text("sessionId");
  if (!session_id) return std::unexpected(session_id.error());
  auto hide_content = inv.boolean("hideContent");
  if (!hide_content) return std::unexpected(hide_content.error());
  return body(inv.app(), **state, *session_id, *hide_content);
}

// One text argument after app and state.
CommandResult bind_text(Invocation& inv, std::string_view key,
                        const std::function<CommandResult(shell::Application&, NotificationState&, const std::string&)>& body) {
  auto state = bind_state(inv);
  if (!state) return std::unexpected(state.error());
  auto text = inv.text(key);
  if (!text) return std::unexpected(text.error());
  return body(inv.app(), **state, *text);
}

}  // namespace

void register_notification_commands(CommandRegistry& registry, MainWindowRaiser raise_main_window) {
  registry.add("message_notifications", [](Invocation& inv) -> CommandResult {
    auto state = bind_state(inv);
    if (!state) return std::unexpected(state.error());
    return message_notifications(**state);
  });
  registry.add("set_notification_session",
               [](Invocation& inv) { return bind_session_and_flag(inv, &set_notification_session); });
  registry.add("set_notification_privacy",
               [](Invocation& inv) { return bind_session_and_flag(inv, &set_notification_privacy); });
  registry.add("set_notification_hovered", [](Invocation& inv) -> CommandResult {
    auto state = bind_state(inv);
    if (!state) return std::unexpected(state.error());
    auto hovered = inv.boolean("hovered");
    if (!hovered) return std::unexpected(hovered.error());
    return set_notification_hovered(inv.app(), **state, *hovered);
  });
  registry.add("show_message_notification", [](Invocation& inv) -> CommandResult {
    auto state = bind_state(inv);
    if (!state) return std::unexpected(state.error());
    auto card = bind_notification(inv);
    if (!card) return std::unexpected(card.error());
    return show_message_notification(inv.app(), **state, std::move(*card));
  });
  registry.add("open_message_notification", [raise = std::move(raise_main_window)](Invocation& inv) {
    return bind_text(inv, "id", [&](shell::Application& app, NotificationState& state, const std::string& id) {
      return open_message_notification(app, state, id, raise);
    });
  });
  registry.add("clear_notification_session",
               [](Invocation& inv) { return bind_text(inv, "sessionId", &clear_notification_session); });
  registry.add("dismiss_message_notification",
               [](Invocation& inv) { return bind_text(inv, "id", &dismiss_message_notification); });
  registry.add("dismiss_conversation_notifications",
               [](Invocation& inv) { return bind_text(inv, "conversationId", &dismiss_conversation_notifications); });
}

}  // namespace vemora
