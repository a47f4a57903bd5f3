/*
 * Handles the popup card commands over NotificationCards held behind one lock: session id, privacy
 * flag, hover flag, displayed and pending card lists, and a sequence counter. Most changing
 * commands edit inside `with` and copy the privacy-mapped displayed list while still holding it,
 * then send that copy to the popup window. An edit can decline, which answers null with no
 * refresh. While the pointer is over the popup, new cards wait in `pending` so the displayed list
 * does not shift.
 */
#include "notifications/notification_commands.h"

#include <algorithm>
#include <optional>

#include "notifications/notification_window.h"

namespace vemora {

namespace {

using Cards = std::vector<MessageNotification>;

void remove_notifications_by_id(Cards& cards, const std::string& id) {
  std::erase_if(cards, [&](const MessageNotification& c) { return c.id == id; });
}

void remove_notifications_by_conversation(Cards& cards, const std::string& conversation_id) {
  std::erase_if(cards, [&](const MessageNotification& c) { return c.conversationId == conversation_id; });
}

bool holds_id(const Cards& cards, const std::string& id) {
  return std::any_of(cards.begin(), cards.end(), [&](const MessageNotification& c) { return c.id == id; });
}

// Keeps the newest cards, which sit at the end: with six cards and a limit of five, the first one
// goes.
void drop_oldest_beyond_limit(Cards& cards) {
  if (cards.size() > kMaxCards) cards.erase(cards.begin(), cards.end() - kMaxCards);
}

// Turns a refresh status into the command's answer: null on success, the status error otherwise.
CommandResult answer(shell::Status status) {
  if (!status) return std::unexpected(status.error());
  return Answer::null();
}

// Runs `work` under the lock. When it answers true the outgoing list is sent
// to the popup after the lock is released; false means "no refresh".
template <class Work>
CommandResult change_and_refresh(shell::Application& app, NotificationState& state, Work&& work) {
  auto outgoing = state.with([&](NotificationCards& cards) -> std::optional<Cards> {
    if (!work(cards)) return std::nullopt;
    return outgoing_notifications(cards);
  });
  // A failure to take the lock comes back as the error of `outgoing` and is answered as the
  // command's error.
  if (!outgoing) return std::unexpected(outgoing.error());
  if (!*outgoing) return Answer::null();
  return answer(refresh_notification_window(app, **outgoing));
}

}  // namespace

MessageNotification notification_privacy_map(const MessageNotification& card, bool hide_content) {
  MessageNotification out = card;
  if (hide_content) {
    // A count of 0 is shown as 1, so a hidden card never reads as zero messages. The title is
    // kept; only the body becomes the fixed text carrying the count.
    const std::uint64_t count = card.unreadCount == 0 ? 1 : card.unreadCount;
    out.body = "收到了" + std::to_string(count) + "条消息";
  }
  return out;
}

std::vector<MessageNotification> outgoing_notifications(const NotificationCards& cards) {
  Cards out;
  out.reserve(cards.displayed.size());
  for (const auto& card : cards.displayed) out.push_back(notification_privacy_map(card, cards.hide_content));
  return out;
}

// Stable, so cards with equal sequence keep their relative order.
void sort_notification_records(std::vector<MessageNotification>& cards) {
  std::stable_sort(cards.begin(), cards.end(),
                   [](const MessageNotification& a, const MessageNotification& b) { return a.sequence < b.sequence; });
}

CommandResult message_notifications(NotificationState& state) {
  auto outgoing = state.with([](NotificationCards& cards) { return outgoing_notifications(cards); });
  if (!outgoing) return std::unexpected(outgoing.error());
  return Answer::of(write_message_notification_list(*outgoing));
}

CommandResult set_notification_session(shell::Application& app, NotificationState& state, const std::string& session_id,
                                       bool hide_content) {
  return change_and_refresh(app, state, [&](NotificationCards& cards) {
    // Starts the session from nothing: both lists emptied and hover cleared. next_sequence carries
    // on, so later cards still sort after earlier ones.
    cards.session_id = session_id;
    cards.hide_content = hide_content;
    cards.displayed.clear();
    cards.pending.clear();
    cards.hovered = false;
    return true;
  });
}

CommandResult set_notification_privacy(shell::Application& app, NotificationState& state, const std::string& session_id,
                                       bool hide_content) {
  return change_and_refresh(app, state, [&](NotificationCards& cards) {
    // Ignored for another session or when the flag does not change, and no refresh is sent then.
    if (session_id != cards.session_id || hide_content == cards.hide_content) return false;
    cards.hide_content = hide_content;
    return true;
  });
}

CommandResult set_notification_hovered(shell::Application& app, NotificationState& state, bool hovered) {
  return change_and_refresh(app, state, [&](NotificationCards& cards) {
    cards.hovered = hovered;
    // On leaving, waiting cards join the displayed ones, are put back in acceptance order and
    // trimmed to the limit. Entering only sets the flag but still refreshes.
    if (!hovered) {
      for (auto& card : cards.pending) cards.displayed.push_back(std::move(card));
      cards.pending.clear();
      sort_notification_records(cards.displayed);
      drop_oldest_beyond_limit(cards.displayed);
    }
    return true;
  });
}

CommandResult show_message_notification(shell::Application& app, NotificationState& state,
                                        MessageNotification notification) {
  return change_and_refresh(app, state, [&](NotificationCards& cards) {
    // Cards for no session or another session are dropped, as are cards whose id is already
    // displayed or waiting. Both answer null without a refresh.
    if (cards.session_id.empty() || cards.session_id != notification.sessionId) return false;
    if (holds_id(cards.displayed, notification.id) || holds_id(cards.pending, notification.id)) return false;

    notification.title = cut_code_points(notification.title, kTitleLimit);
    notification.body = cut_code_points(notification.body, kBodyLimit);
    // Pre-increment gives the first accepted card sequence 1.
    ++cards.next_sequence;
    notification.sequence = static_cast<std::int64_t>(cards.next_sequence);

    if (cards.hovered) {
      auto shown = std::find_if(cards.displayed.begin(), cards.displayed.end(), [&](const MessageNotification& c) {
        return c.conversationId == notification.conversationId;
      });
      // Replacing in place keeps the card's position under the pointer while giving it the new
      // sequence. The sort on leaving then moves it to its place.
      if (shown != cards.displayed.end()) {
        *shown = std::move(notification);
      } else {
        // A waiting card of the same conversation gives way to the newer one.
        remove_notifications_by_conversation(cards.pending, notification.conversationId);
        cards.pending.push_back(std::move(notification));
        drop_oldest_beyond_limit(cards.pending);
      }
    } else {
      // The conversation's older card is removed and the new one appended, so the newest card is
      // last.
      remove_notifications_by_conversation(cards.displayed, notification.conversationId);
      cards.displayed.push_back(std::move(notification));
      drop_oldest_beyond_limit(cards.displayed);
    }
    return true;
  });
}

CommandResult clear_notification_session(shell::Application& app, NotificationState& state,
                                         const std::string& session_id) {
  return change_and_refresh(app, state, [&](NotificationCards& cards) {
    // Only the current session can be cleared. The empty session_id left behind makes
    // show_message_notification drop every card until a session is set again.
    if (session_id != cards.session_id) return false;
    cards.session_id.clear();
    cards.displayed.clear();
    cards.pending.clear();
    cards.hovered = false;
    return true;
  });
}

CommandResult dismiss_message_notification(shell::Application& app, NotificationState& state, const std::string& id) {
  return change_and_refresh(app, state, [&](NotificationCards& cards) {
    // Refreshes even when the id matched nothing.
    remove_notifications_by_id(cards.displayed, id);
    remove_notifications_by_id(cards.pending, id);
    return true;
  });
}

CommandResult dismiss_conversation_notifications(shell::Application& app, NotificationState& state,
                                                 const std::string& conversation_id) {
  return change_and_refresh(app, state, [&](NotificationCards& cards) {
    remove_notifications_by_conversation(cards.displayed, conversation_id);
    remove_notifications_by_conversation(cards.pending, conversation_id);
    return true;
  });
}

CommandResult open_message_notification(shell::Application& app, NotificationState& state, const std::string& id,
                                        const MainWindowRaiser& raise_main_window) {
  // Only displayed cards can be opened; an id that is only waiting answers null.
  auto found = state.with([&](NotificationCards& cards) -> std::optional<MessageNotification> {
    for (const auto& card : cards.displayed)
      if (card.id == id) return card;
    return std::nullopt;
  });
  if (!found) return std::unexpected(found.error());
  if (!*found) return Answer::null();
  const MessageNotification card = std::move(**found);

  // The session may have changed since the card was found: look again.
  auto current = state.with([&](NotificationCards& cards) { return cards.session_id == card.sessionId; });
  if (!current) return std::unexpected(current.error());

  // A card from a session that is no longer current only dismisses its conversation. Raising the
  // window and sending the open event happen only for the current session.
  if (*current) {
    // A failed raise or emit returns at once and leaves the conversation's cards in place.
    if (auto shown = raise_main_window(app); !shown) return std::unexpected(shown.error());
    auto sent =
        app.emit(kOpenConversationEvent, write_open_conversation_payload({card.conversationId, card.sessionId}));
    if (!sent) return std::unexpected(sent.error());
  }
  // Takes the lock again, removes every card of the conversation from both lists and refreshes the
  // popup.
  return dismiss_conversation_notifications(app, state, card.conversationId);
}

}  // namespace vemora
