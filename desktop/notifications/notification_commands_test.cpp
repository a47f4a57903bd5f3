/*
 * Drives the notification card commands against a fake application and checks the resulting card
 * lists, sent events and popup window. A Fixture builds the popup, which also registers
 * NotificationState, gives the fake a primary monitor so refreshes can place the window, and opens
 * session kSession with content visible. Scenarios are lists of Step closures run in order, each
 * of which must succeed; the end state is then read by copying NotificationCards under the state's
 * lock. Further tests cover dropped input, sequence numbers, text cutting, privacy, opening,
 * window failures and a poisoned lock.
 */
#include "notifications/notification_commands.h"

#include <gtest/gtest.h>

#include "notifications/notification_window.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

using shell::fake::FakeApplication;

constexpr const char* kSession = "sess:1";

// Cards from this helper carry unreadCount 2 and sequence 0; the state gives every accepted card
// its own sequence, so the 0 here is not what ends up stored.
MessageNotification card(std::string id, std::string conversation, std::string session = kSession) {
  return {id, conversation, session, "title " + id, "body " + id, 2, 0};
}

std::vector<std::string> ids(const std::vector<MessageNotification>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c.id);
  return out;
}

// Reads the ids from a sent list, such as an update event's payload, so it can be compared with
// the ids of the state's lists.
std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.at("id").get<std::string>());
  return out;
}

struct Fixture {
  FakeApplication app;
  std::shared_ptr<NotificationState> state;
  int raised = 0;
  std::optional<std::string> fail_raise;
  // The raiser counts its calls and, when fail_raise holds a text, answers that text as the
  // failure, so open tests can check whether the main window was raised. It captures this, so the
  // fixture has to stay where it was built.
  MainWindowRaiser raise = [this](shell::Application&) -> shell::Status {
    ++raised;
    if (fail_raise) return shell::fail(*fail_raise);
    return {};
  };

  Fixture() {
    // The fake has no main window, so every refresh places the popup on this primary monitor;
    // without it a refresh that shows cards would fail.
    app.primary = shell::MonitorInfo{"primary", 1.0, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
    EXPECT_TRUE(create_notification_window(app));
    state = app.state().get<NotificationState>();
    // Without an open session every shown card is dropped (see no_session_dropped), so each test
    // starts inside kSession with content visible.
    EXPECT_TRUE(set_notification_session(app, *state, kSession, false));
  }

  shell::fake::FakeWindow& popup() { return *app.fake_window(kNotificationWindowLabel); }
  // Copies the whole card state under the lock, so checks read a consistent snapshot rather than
  // the shared object.
  NotificationCards snapshot() {
    return *state->with([](NotificationCards& c) { return c; });
  }
  std::size_t updates() const {
    std::size_t n = 0;
    for (const auto& e : app.events) n += e.name == kNotificationsUpdatedEvent;
    return n;
  }
  // Walks the events from the newest and answers the payload of the latest update; throwing
  // instead of answering an empty list makes a test fail when no update was sent at all.
  const Json& last_update() const {
    for (auto it = app.events.rbegin(); it != app.events.rend(); ++it)
      if (it->name == kNotificationsUpdatedEvent) return it->payload;
    throw std::logic_error("no update sent");
  }

  CommandResult show(MessageNotification c) { return show_message_notification(app, *state, std::move(c)); }
  CommandResult hover(bool on) { return set_notification_hovered(app, *state, on); }
};

// A step of a card scenario, run against the fixture.
using Step = std::function<CommandResult(Fixture&)>;
// Each step captures its arguments by value, so a scenario's list can be built once and later run
// against a fresh fixture.
Step show(std::string id, std::string conversation, std::string session = kSession) {
  return [=](Fixture& f) { return f.show(card(id, conversation, session)); };
}
Step hover(bool on) {
  return [=](Fixture& f) { return f.hover(on); };
}
Step dismiss(std::string id) {
  return [=](Fixture& f) { return dismiss_message_notification(f.app, *f.state, id); };
}
Step dismiss_conversation(std::string conversation) {
  return [=](Fixture& f) { return dismiss_conversation_notifications(f.app, *f.state, conversation); };
}
Step open(std::string id) {
  return [=](Fixture& f) { return open_message_notification(f.app, *f.state, id, f.raise); };
}
Step new_session(std::string session) {
  return [=](Fixture& f) { return set_notification_session(f.app, *f.state, session, false); };
}
Step clear(std::string session) {
  return [=](Fixture& f) { return clear_notification_session(f.app, *f.state, session); };
}

// displayed and pending hold the expected ids of both lists after the last step, in list order.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> displayed;
  std::vector<std::string> pending;
};
// Lets gtest print a scenario by its name instead of its bytes.
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class NotificationCardRules : public testing::TestWithParam<Scenario> {};

TEST_P(NotificationCardRules, EndsWithTheseCards) {
  Fixture f;
  // ASSERT stops at the first step that answers an error, since every later check would only
  // repeat that failure.
  for (const auto& step : GetParam().steps) ASSERT_TRUE(step(f));
  auto s = f.snapshot();
  EXPECT_EQ(ids(s.displayed), GetParam().displayed);
  EXPECT_EQ(ids(s.pending), GetParam().pending);
  // The popup page always has the displayed list, and the window follows it.
  EXPECT_EQ(ids(f.last_update()), GetParam().displayed);
  EXPECT_EQ(f.popup().visible, !GetParam().displayed.empty());
}

// Worked cases with kMaxCards 3: m4 pushes out the oldest card m1. A newer card of a shown
// conversation moves to the end when not hovered ([m2, m3]) but takes the old card's place when
// hovered ([m3, m2]). While hovered, new conversations wait in pending, again capped at three, so
// m5 pushes out m2. On unhover both lists merge by sequence and keep the newest three: displayed
// [m4, m2] and pending [m3, m5] give m2 to m5 by arrival, of which m3, m4, m5 remain.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, NotificationCardRules,
    testing::Values(
        Scenario{"other_session_dropped", {show("m1", "c1", "other:9")}, {}, {}},
        Scenario{"no_session_dropped", {clear(kSession), show("m1", "c1")}, {}, {}},
        Scenario{"repeated_shown_id_dropped", {show("m1", "c1"), show("m1", "c2")}, {"m1"}, {}},
        Scenario{"repeated_pending_id_dropped",
                 {show("m1", "c1"), hover(true), show("m2", "c2"), show("m2", "c3")},
                 {"m1"},
                 {"m2"}},
        Scenario{"four_conversations_push_out_first",
                 {show("m1", "c1"), show("m2", "c2"), show("m3", "c3"), show("m4", "c4")},
                 {"m2", "m3", "m4"},
                 {}},
        Scenario{"newer_card_of_conversation_moves_to_end",
                 {show("m1", "c1"), show("m2", "c2"), show("m3", "c1")},
                 {"m2", "m3"},
                 {}},
        Scenario{"hovered_replaces_in_place",
                 {show("m1", "c1"), show("m2", "c2"), hover(true), show("m3", "c1")},
                 {"m3", "m2"},
                 {}},
        Scenario{
            "hovered_others_wait_at_most_three",
            {show("m1", "c1"), hover(true), show("m2", "c2"), show("m3", "c3"), show("m4", "c4"), show("m5", "c5")},
            {"m1"},
            {"m3", "m4", "m5"}},
        Scenario{"hovered_pending_conversation_replaced",
                 {hover(true), show("m1", "c1"), show("m2", "c2"), show("m3", "c1")},
                 {},
                 {"m2", "m3"}},
        Scenario{"unhover_merges_by_arrival_keeping_newest_three",
                 {show("m1", "c1"), show("m2", "c2"), hover(true), show("m3", "c3"), show("m4", "c1"), show("m5", "c4"),
                  hover(false)},
                 {"m3", "m4", "m5"},
                 {}},
        Scenario{"unhover_merge_sorts_replaced_card_by_arrival",
                 {show("m1", "c1"), show("m2", "c2"), hover(true), show("m3", "c1"), hover(false)},
                 {"m2", "m3"},
                 {}},
        Scenario{"dismiss_removes_from_both_lists",
                 {show("m1", "c1"), hover(true), show("m2", "c2"), dismiss("m1"), dismiss("m2")},
                 {},
                 {}},
        Scenario{"dismiss_unknown_id_changes_nothing", {show("m1", "c1"), dismiss("nope")}, {"m1"}, {}},
        Scenario{"dismiss_conversation_removes_both_lists",
                 {show("m1", "c1"), hover(true), show("m2", "c2"), show("m3", "c3"), dismiss_conversation("c2")},
                 {"m1"},
                 {"m3"}},
        Scenario{"new_session_empties_and_unhovers",
                 {show("m1", "c1"), hover(true), show("m2", "c2"), new_session("sess:2"), show("m3", "c3", "sess:2"),
                  show("m4", "c4", kSession)},
                 {"m3"},
                 {}},
        Scenario{"clear_other_session_changes_nothing", {show("m1", "c1"), clear("sess:other")}, {"m1"}, {}},
        Scenario{
            "clear_own_session_empties", {show("m1", "c1"), hover(true), show("m2", "c2"), clear(kSession)}, {}, {}},
        Scenario{"open_pending_or_absent_id_does_nothing",
                 {show("m1", "c1"), hover(true), show("m2", "c2"), open("m2"), open("nope")},
                 {"m1"},
                 {"m2"}},
        Scenario{"open_dismisses_the_conversation", {show("m1", "c1"), show("m2", "c2"), open("m1")}, {"m2"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A card of another session, a repeated id even under a new conversation (m1 with c3), a clear of
// another session and an open of an unknown id all answer success yet change nothing, so none of
// them sends an event or raises the main window.
TEST(NotificationCardRules, DroppedCardsDoNotRefresh) {
  Fixture f;
  ASSERT_TRUE(f.show(card("m1", "c1")));
  const auto before = f.app.events.size();
  ASSERT_TRUE(f.show(card("m2", "c2", "other:1")));
  ASSERT_TRUE(f.show(card("m1", "c3")));
  ASSERT_TRUE(clear_notification_session(f.app, *f.state, "other:1"));
  ASSERT_TRUE(open_message_notification(f.app, *f.state, "nope", f.raise));
  EXPECT_EQ(f.app.events.size(), before);
  EXPECT_EQ(f.raised, 0);
}

// A new session does not reset the counter: m1 takes sequence 1 in the first session, m2 takes 2
// in the second, and next_sequence ends at 2.
TEST(NotificationCardRules, SequenceKeepsCountingAcrossSessions) {
  Fixture f;
  ASSERT_TRUE(f.show(card("m1", "c1")));
  ASSERT_TRUE(set_notification_session(f.app, *f.state, "sess:2", false));
  ASSERT_TRUE(f.show(card("m2", "c2", "sess:2")));
  auto s = f.snapshot();
  EXPECT_EQ(s.next_sequence, 2u);
  ASSERT_EQ(s.displayed.size(), 1u);
  EXPECT_EQ(s.displayed[0].sequence, 2);
}

// Limits count code points, not bytes: the four-byte emoji string, counted as one code point, is
// cut from 120 repeats to 100, and the three-byte 字 from 170 to 160; text at or under the limit,
// and an empty body, stay as they are.
TEST(NotificationCardRules, TitleAndBodyAreCutByCodePoints) {
  struct Case {
    std::string title, body, want_title, want_body;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::vector<Case> cases{
      {repeat("a", 100), repeat("b", 200), repeat("a", 100), repeat("b", 160)},
      {repeat("a", 101), repeat("b", 160), repeat("a", 100), repeat("b", 160)},
      {repeat(emoji, 120), repeat("字", 170), repeat(emoji, 100), repeat("字", 160)},
      {"short", "", "short", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto in = card("m1", "c1");
    in.title = c.title;
    in.body = c.body;
    ASSERT_TRUE(f.show(in));
    auto s = f.snapshot();
    ASSERT_EQ(s.displayed.size(), 1u);
    EXPECT_EQ(s.displayed[0].title, c.want_title);
    EXPECT_EQ(s.displayed[0].body, c.want_body);
  }
}

// With content hidden only the sent bodies change, each to a count text built from the card's
// unreadCount; the zero count is expected to read as 1, titles stay, and the command's answer
// equals the last update.
TEST(NotificationPrivacy, HiddenContentSendsCountTextAndKeepsBodies) {
  Fixture f;
  auto zero = card("m1", "c1");
  zero.unreadCount = 0;
  auto five = card("m2", "c2");
  five.unreadCount = 5;
  ASSERT_TRUE(f.show(zero));
  ASSERT_TRUE(f.show(five));

  // Changing the flag for the current session refreshes the popup, so last_update already carries
  // the mapped list.
  ASSERT_TRUE(set_notification_privacy(f.app, *f.state, kSession, true));
  EXPECT_EQ(f.last_update()[0].at("body"), "收到了1条消息");
  EXPECT_EQ(f.last_update()[1].at("body"), "收到了5条消息");
  EXPECT_EQ(f.last_update()[0].at("title"), "title m1");
  EXPECT_EQ(message_notifications(*f.state)->json, f.last_update());
  // The answer's wire text keeps the card's field order.
  EXPECT_EQ(
      message_notifications(*f.state)->json.dump(),
      R"([{"id":"m1","conversationId":"c1","sessionId":"sess:1","title":"title m1","body":"收到了1条消息","unreadCount":0},)"
      R"({"id":"m2","conversationId":"c2","sessionId":"sess:1","title":"title m2","body":"收到了5条消息","unreadCount":5}])");

  // Turning the flag off sends the original bodies again, which shows that the state kept them and
  // only the outgoing copy was mapped.
  ASSERT_TRUE(set_notification_privacy(f.app, *f.state, kSession, false));
  EXPECT_EQ(f.last_update()[0].at("body"), "body m1");
  EXPECT_EQ(f.last_update()[1].at("body"), "body m2");
}

// Setting the flag to the value it already has, or for a session that is not current, sends no
// update, and the other session's true never reaches hide_content.
TEST(NotificationPrivacy, SameValueOrOtherSessionDoesNotRefresh) {
  Fixture f;
  ASSERT_TRUE(f.show(card("m1", "c1")));
  const auto before = f.updates();
  ASSERT_TRUE(set_notification_privacy(f.app, *f.state, kSession, false));
  ASSERT_TRUE(set_notification_privacy(f.app, *f.state, "other:1", true));
  EXPECT_EQ(f.updates(), before);
  EXPECT_FALSE(f.snapshot().hide_content);
}

// set_notification_session takes its hide flag at once, so the first card of sess:2 already goes
// out as count text for unreadCount 2; clearing that session empties the cards but leaves the flag
// set.
TEST(NotificationPrivacy, SessionStartsWithItsOwnFlagAndClearKeepsIt) {
  Fixture f;
  ASSERT_TRUE(set_notification_session(f.app, *f.state, "sess:2", true));
  ASSERT_TRUE(f.show(card("m1", "c1", "sess:2")));
  EXPECT_EQ(f.last_update()[0].at("body"), "收到了2条消息");
  ASSERT_TRUE(clear_notification_session(f.app, *f.state, "sess:2"));
  EXPECT_TRUE(f.snapshot().hide_content);
}

// Opening a displayed card of the current session raises the main window once, sends the open
// event with the card's conversation and session, and removes that conversation from the list.
TEST(NotificationOpen, CurrentSessionRaisesMainWindowAndAsksForTheConversation) {
  Fixture f;
  ASSERT_TRUE(f.show(card("m1", "c1")));
  ASSERT_TRUE(f.show(card("m2", "c2")));
  ASSERT_TRUE(open_message_notification(f.app, *f.state, "m2", f.raise));
  EXPECT_EQ(f.raised, 1);
  std::vector<Json> opened;
  for (const auto& e : f.app.events)
    if (e.name == kOpenConversationEvent) opened.push_back(e.payload);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].dump(), R"({"conversationId":"c2","sessionId":"sess:1"})");
  EXPECT_EQ(ids(f.snapshot().displayed), std::vector<std::string>{"m1"});
  // The open event goes out before the popup's list shrinks.
  EXPECT_EQ(f.app.events.back().name, kNotificationsUpdatedEvent);
}

// A card whose session is no longer current is only removed: no raise, no open event, and with the
// list now empty the popup hides.
TEST(NotificationOpen, OldSessionCardIsRemovedWithoutRaisingOrEvent) {
  Fixture f;
  ASSERT_TRUE(f.show(card("m1", "c1")));
  // A card whose session is no longer the current one.
  ASSERT_TRUE(f.state->with([](NotificationCards& c) { c.session_id = "sess:new"; }));
  ASSERT_TRUE(open_message_notification(f.app, *f.state, "m1", f.raise));
  EXPECT_EQ(f.raised, 0);
  for (const auto& e : f.app.events) EXPECT_NE(e.name, kOpenConversationEvent);
  EXPECT_TRUE(f.snapshot().displayed.empty());
  EXPECT_FALSE(f.popup().visible);
}

// A failure of the raiser or of sending the open event is answered as it stands and leaves the
// card displayed.
TEST(NotificationOpen, FailuresLeaveTheCards) {
  {
    Fixture f;
    f.fail_raise = "主窗口已关闭";
    ASSERT_TRUE(f.show(card("m1", "c1")));
    auto r = open_message_notification(f.app, *f.state, "m1", f.raise);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "主窗口已关闭");
    EXPECT_EQ(ids(f.snapshot().displayed), std::vector<std::string>{"m1"});
  }
  {
    Fixture f;
    ASSERT_TRUE(f.show(card("m1", "c1")));
    f.app.fail_emit = "event loop gone";
    auto r = open_message_notification(f.app, *f.state, "m1", f.raise);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "event loop gone");
    EXPECT_EQ(ids(f.snapshot().displayed), std::vector<std::string>{"m1"});
  }
}

// A window failure during refresh is the command's answer, yet the card stays accepted;
// hover(false), though the fixture is already unhovered, refreshes again and shows the popup once
// the failure is cleared.
TEST(NotificationRefresh, WindowFailureIsTheAnswerAndTheChangeStays) {
  Fixture f;
  f.popup().fail["show"] = "cannot show";
  auto r = f.show(card("m1", "c1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot show");
  EXPECT_EQ(ids(f.snapshot().displayed), std::vector<std::string>{"m1"});
  f.popup().fail.clear();
  EXPECT_TRUE(f.hover(false));
  EXPECT_TRUE(f.popup().visible);
}

// A throw inside with() leaves the lock poisoned; after that each of the nine commands answers the
// fixed poison text, sends no event and never raises the main window.
TEST(NotificationPoisonedLock, EveryCommandAnswersThePoisonTextAndChangesNothing) {
  Fixture f;
  ASSERT_TRUE(f.show(card("m1", "c1")));
  EXPECT_THROW((void)f.state->with([](NotificationCards&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const auto events_before = f.app.events.size();
  const std::vector<std::function<CommandResult()>> calls{
      [&] { return message_notifications(*f.state); },
      [&] { return set_notification_session(f.app, *f.state, "s", false); },
      [&] { return set_notification_privacy(f.app, *f.state, kSession, true); },
      [&] { return f.hover(true); },
      [&] { return f.show(card("m2", "c2")); },
      [&] { return open_message_notification(f.app, *f.state, "m1", f.raise); },
      [&] { return clear_notification_session(f.app, *f.state, kSession); },
      [&] { return dismiss_message_notification(f.app, *f.state, "m1"); },
      [&] { return dismiss_conversation_notifications(f.app, *f.state, "c1"); },
  };
  for (const auto& call : calls) {
    auto r = call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  }
  EXPECT_EQ(f.app.events.size(), events_before);
  EXPECT_EQ(f.raised, 0);
}

}  // namespace
}  // namespace vemora
