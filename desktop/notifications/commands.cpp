/*
 * Registers the notification card commands, each naming the window labels allowed to call it, its
 * handler and how each argument is bound from the call. Commands called by the popup act on the
 * cards it shows, while main-window commands set the session, the privacy flag and new cards.
 * Every command except set_notification_card_areas binds the shared NotificationState under the
 * name `state`.
 */
#include "notifications/commands.h"

#include "bridge/binding.h"
#include "common/window_labels.h"
#include "notifications/notification_window.h"

namespace vemora {

void register_notification_commands(CommandRegistry& registry, MainWindowRaiser raise_main_window) {
  // Builds a fresh state binding on each call, so each declaration gets its own.
  const auto state = [] { return arg::state<NotificationState>("state"); };
  registry.declare(command("message_notifications", {kPopupWindow}, message_notifications, state()));
  registry.declare(command("set_notification_session", {kMainWindow}, set_notification_session, arg::app(), state(),
                           arg::text("sessionId"), arg::boolean("hideContent")));
  registry.declare(command("set_notification_privacy", {kMainWindow}, set_notification_privacy, arg::app(), state(),
                           arg::text("sessionId"), arg::boolean("hideContent")));
  registry.declare(command("set_notification_hovered", {kPopupWindow}, set_notification_hovered, arg::app(), state(),
                           arg::boolean("hovered")));
  registry.declare(command("set_notification_card_areas", {kPopupWindow}, set_notification_card_areas, arg::app(),
                           arg::record("areas", "CardArea[]", read_card_areas)));
  registry.declare(command("show_message_notification", {kMainWindow}, show_message_notification, arg::app(), state(),
                           arg::record("notification", "MessageNotification",
                                       [](const Json& value) { return read_message_notification(value); })));
  // The raiser is moved into this one handler, which passes it as the extra last argument of
  // open_message_notification that no binding supplies.
  registry.declare(command(
      "open_message_notification", {kPopupWindow},
      [raise = std::move(raise_main_window)](shell::Application& app, NotificationState& cards, const std::string& id) {
        return open_message_notification(app, cards, id, raise);
      },
      arg::app(), state(), arg::text("id")));
  registry.declare(command("clear_notification_session", {kMainWindow}, clear_notification_session, arg::app(), state(),
                           arg::text("sessionId")));
  registry.declare(command("dismiss_message_notification", {kPopupWindow}, dismiss_message_notification, arg::app(),
                           state(), arg::text("id")));
  registry.declare(command("dismiss_conversation_notifications", {kMainWindow}, dismiss_conversation_notifications,
                           arg::app(), state(), arg::text("conversationId")));
}

}  // namespace vemora
