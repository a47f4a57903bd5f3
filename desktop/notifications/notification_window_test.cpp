/*
 * Checks the popup window's build attributes, how refresh_notification_window sends the list and
 * then sizes, places, shows or hides the popup, and the notification commands as a page reaches
 * them through the command registry. Fake windows record the calls made to them and can be told to
 * fail a named call; the fake application records sent events. Placement is checked with a primary
 * monitor at scale 1 and a second one at scale 1.5 to its right that holds the main window.
 */
#include "notifications/notification_window.h"

#include <gtest/gtest.h>

#include "notifications/commands.h"
#include "notifications/notification_commands.h"
#include "notifications/notification_state.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

using shell::fake::FakeApplication;

// The work areas are 40 and 48 pixels shorter than the full bounds, so a placement taken from the
// bounds would miss the expected positions.
const shell::MonitorInfo kPrimary{"primary", 1.0, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
const shell::MonitorInfo kSecond{"second", 1.5, {1920, 0, 2880, 1620}, {1920, 0, 2880, 1572}};

MessageNotification card(std::string id) { return {id, "c-" + id, "s", "t", "b", 1, 0}; }

// Cards a and b as sent, in the card's field order; the sequence is not part of the sent text.
constexpr const char* kTwoCardsWireText =
    R"([{"id":"a","conversationId":"c-a","sessionId":"s","title":"t","body":"b","unreadCount":1},)"
    R"({"id":"b","conversationId":"c-b","sessionId":"s","title":"t","body":"b","unreadCount":1}])";

TEST(CreateNotificationWindow, RegistersStateAndBuildsHiddenPopup) {
  FakeApplication app;
  ASSERT_TRUE(create_notification_window(app));
  ASSERT_NE(app.state().get<NotificationState>(), nullptr);
  auto* w = app.fake_window("message-notifications");
  ASSERT_NE(w, nullptr);
  const auto& a = w->attributes;
  EXPECT_EQ(a.url, "index.html?vemora-notifications=1");
  EXPECT_EQ(a.title, "言舟 · 新消息");
  EXPECT_EQ(a.size.width, 360);
  EXPECT_EQ(a.size.height, 128);
  EXPECT_FALSE(a.resizable);
  EXPECT_FALSE(a.visible);
  EXPECT_TRUE(a.transparent);
  EXPECT_FALSE(a.decorations);
  EXPECT_TRUE(a.always_on_top);
  EXPECT_FALSE(a.always_on_bottom);
  EXPECT_FALSE(a.focused);
  EXPECT_FALSE(a.focusable);
  EXPECT_TRUE(a.skip_taskbar);
  EXPECT_FALSE(a.shadow);
  EXPECT_FALSE(w->visible);
}

TEST(CreateNotificationWindow, BuildFailureIsTheAnswer) {
  FakeApplication app;
  app.fail_create_window = "no display";
  auto r = create_notification_window(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no display");
}

struct RefreshFixture {
  FakeApplication app;
  shell::fake::FakeWindow* popup = nullptr;
  shell::fake::FakeWindow* main = nullptr;
  RefreshFixture() {
    app.primary = kPrimary;
    EXPECT_TRUE(create_notification_window(app));
    popup = app.fake_window("message-notifications");
    // The main window sits on kSecond, so the popup should follow it there rather than to the
    // primary monitor.
    main = static_cast<shell::fake::FakeWindow*>(*app.create_window({.label = "main"}));
    main->monitor = kSecond;
  }
};

TEST(RefreshNotificationWindow, PlacesOnTheMainWindowsMonitor) {
  RefreshFixture f;
  ASSERT_TRUE(refresh_notification_window(f.app, {card("a"), card("b")}));
  ASSERT_EQ(f.app.events.size(), 1u);
  EXPECT_EQ(f.app.events[0].name, "message-notifications-updated");
  EXPECT_EQ(f.app.events[0].payload.dump(), kTwoCardsWireText);
  // Scale 1.5, two cards: 540 x 372, margin 18.
  EXPECT_EQ(f.popup->size, (shell::PhysicalSize{540, 372}));
  // The popup ends 18 pixels inside the work area's right and bottom edges: x = 1920 + 2880 − 540
  // − 18 = 4242 and y = 1572 − 372 − 18 = 1182.
  EXPECT_EQ(f.popup->position, (shell::PhysicalPosition{1920 + 2880 - 558, 1572 - 390}));
  EXPECT_TRUE(f.popup->visible);
  EXPECT_EQ(f.popup->calls, (std::vector<std::string>{"set_size", "set_position", "show"}));
}

TEST(RefreshNotificationWindow, FallsBackToThePrimaryMonitor) {
  // No main window, a main window without a monitor and a failed monitor query are the three ways
  // to fall back to the primary monitor.
  const std::vector<std::function<void(RefreshFixture&)>> no_main_monitor{
      [](RefreshFixture& f) { f.app.windows.erase("main"); },
      [](RefreshFixture& f) { f.main->monitor.reset(); },
      [](RefreshFixture& f) { f.main->fail["current_monitor"] = "query failed"; },
  };
  for (const auto& setup : no_main_monitor) {
    RefreshFixture f;
    setup(f);
    ASSERT_TRUE(refresh_notification_window(f.app, {card("a")}));
    EXPECT_EQ(f.popup->size, (shell::PhysicalSize{360, 128}));
    // At scale 1 one card gives 360 by 128 with margin 12: x = 1920 − 360 − 12 and y = 1040 − 128
    // − 12.
    EXPECT_EQ(f.popup->position, (shell::PhysicalPosition{1920 - 372, 1040 - 140}));
  }
}

// Whether the primary monitor is absent or its query fails, the event has already gone out and no
// window call is made before the error text is answered.
TEST(RefreshNotificationWindow, NoMonitorAnswersTextAfterTheEvent) {
  for (bool query_fails : {false, true}) {
    RefreshFixture f;
    f.app.windows.erase("main");
    f.app.primary.reset();
    if (query_fails) f.app.fail_primary = "no screen";
    auto r = refresh_notification_window(f.app, {card("a")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "无法获取通知所在显示器");
    EXPECT_EQ(f.app.events.size(), 1u);
    EXPECT_TRUE(f.popup->calls.empty());
  }
}

TEST(RefreshNotificationWindow, EmptyListSendsEmptyArrayAndHides) {
  RefreshFixture f;
  ASSERT_TRUE(refresh_notification_window(f.app, {card("a")}));
  ASSERT_TRUE(refresh_notification_window(f.app, {}));
  EXPECT_EQ(f.app.events.back().payload.dump(), "[]");
  EXPECT_FALSE(f.popup->visible);
  EXPECT_EQ(f.popup->calls.back(), "hide");
}

// Without create_notification_window there is no popup, so the refresh succeeds and sends nothing.
TEST(RefreshNotificationWindow, MissingPopupIsASilentSuccess) {
  FakeApplication app;
  EXPECT_TRUE(refresh_notification_window(app, {card("a")}));
  EXPECT_TRUE(app.events.empty());
}

// Each window call's failure text is the answer; hide is reached only with an empty list. An emit
// failure comes before any window call and stops the refresh there.
TEST(RefreshNotificationWindow, EachFailureIsTheAnswer) {
  for (const char* op : {"set_size", "set_position", "show", "hide"}) {
    RefreshFixture f;
    f.popup->fail[op] = std::string(op) + " failed";
    auto r = refresh_notification_window(
        f.app, std::string(op) == "hide" ? std::vector<MessageNotification>{} : std::vector{card("a")});
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error(), std::string(op) + " failed");
  }
  RefreshFixture f;
  f.app.fail_emit = "emit failed";
  auto r = refresh_notification_window(f.app, {card("a")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "emit failed");
  EXPECT_TRUE(f.popup->calls.empty());
}

// The registered commands, bound from a page's call.
struct Bridge {
  FakeApplication app;
  CommandRegistry registry;
  int raised = 0;
  // with_state false skips create_notification_window, so neither the state nor the popup exists,
  // which the state-refusal case needs.
  Bridge(bool with_state = true) {
    if (with_state) {
      EXPECT_TRUE(create_notification_window(app));
    }
    app.primary = kPrimary;
    register_notification_commands(registry, [this](shell::Application&) -> shell::Status {
      ++raised;
      return {};
    });
  }
  CommandResult call(const std::string& name, const std::string& args) {
    // The page's arguments go in as the bytes of their JSON text, as a call from the popup carries
    // them.
    shell::Call c{"popup", name, {false, std::vector<std::uint8_t>(args.begin(), args.end())}, {}};
    Invocation inv(app, std::move(c));
    const auto* entry = registry.find(name);
    EXPECT_NE(entry, nullptr) << name;
    return entry->sync(inv);
  }
};

// register_notification_commands also registers set_notification_card_areas, which the card-area
// tests call.
TEST(NotificationCommands, AllNineAreRegistered) {
  Bridge b;
  for (const char* name :
       {"message_notifications", "set_notification_session", "set_notification_privacy", "set_notification_hovered",
        "show_message_notification", "open_message_notification", "clear_notification_session",
        "dismiss_message_notification", "dismiss_conversation_notifications"}) {
    EXPECT_NE(b.registry.find(name), nullptr) << name;
  }
}

// A notification binds from an object or from a six-element array; the object here has no
// unreadCount and is read with 1, as the list's first entry shows, and an empty argument text
// works like {}.
TEST(NotificationCommands, PageCallsRunTheBodies) {
  Bridge b;
  ASSERT_TRUE(b.call("set_notification_session", R"({"sessionId":"s","hideContent":false})"));
  ASSERT_TRUE(b.call("show_message_notification",
                     R"({"notification":{"id":"m1","conversationId":"c1","sessionId":"s","title":"T","body":"B"}})"));
  ASSERT_TRUE(b.call("show_message_notification", R"({"notification":["m2","c2","s","T","B",4]})"));
  auto list = b.call("message_notifications", "{}");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->json.size(), 2u);
  EXPECT_EQ(list->json[0].at("unreadCount"), 1);
  // Unknown members are ignored.
  ASSERT_TRUE(b.call("open_message_notification", R"({"id":"m2","extra":true})"));
  EXPECT_EQ(b.raised, 1);
  EXPECT_EQ(b.call("message_notifications", "")->json.size(), 1u);
}

// Each refusal names the command and the first argument that fails to bind, and no event is sent.
TEST(NotificationCommands, RefusalsFollowTheBindingOrder) {
  struct Case {
    const char* name;
    const char* args;
    const char* fragment;  // in the refusal text
  };
  const std::vector<Case> cases{
      {"set_notification_hovered", R"({"hovered":1})", "`hovered`"},
      {"set_notification_session", R"({"hideContent":true})", "`sessionId`"},
      {"set_notification_session", R"({"sessionId":"s","hideContent":"true"})", "`hideContent`"},
      {"show_message_notification", R"({"notification":["m","c","s","t"]})",
       "struct MessageNotification with 6 elements"},
      {"show_message_notification", R"({"notification":{"id":"m"}})", "`notification`"},
      {"dismiss_conversation_notifications", R"({"id":"c"})", "`conversationId`"},
  };
  for (const auto& c : cases) {
    Bridge b;
    auto r = b.call(c.name, c.args);
    ASSERT_FALSE(r) << c.name << " " << c.args;
    EXPECT_NE(r.error().find(c.fragment), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.name), std::string::npos) << r.error();
    EXPECT_TRUE(b.app.events.empty());
  }
  // Without registered state the state parameter is refused first.
  Bridge unregistered(false);
  auto r = unregistered.call("set_notification_hovered", R"({"hovered":1})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`state`"), std::string::npos) << r.error();
}

// The boxes reach the window unchanged, fractions included, with corner radius 12; an empty list
// clears them.
TEST(NotificationCardAreas, TheCardsBoxesReachThePopupWindow) {
  Bridge b;
  auto* w = b.app.fake_window("message-notifications");
  ASSERT_NE(w, nullptr);
  auto r = b.call("set_notification_card_areas",
                  R"({"areas":[{"x":8,"y":8,"width":344,"height":112},{"x":8,"y":128,"width":344,"height":112.5}]})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(w->drawn_areas.size(), 2u);
  EXPECT_EQ(w->drawn_areas[1].y, 128);
  EXPECT_EQ(w->drawn_areas[1].height, 112.5);
  EXPECT_EQ(w->drawn_corner_radius, 12);
  ASSERT_TRUE(b.call("set_notification_card_areas", R"({"areas":[]})"));
  EXPECT_TRUE(w->drawn_areas.empty());
}

// Each refused case names `areas` and never calls set_drawn_areas; three boxes ending at y 360 are
// still accepted, while a box ending at 300 + 69 = 369 is refused.
TEST(NotificationCardAreas, BoxesThatCannotBeCardsAreRefusedAndChangeNothing) {
  const std::string three = R"({"x":8,"y":8,"width":344,"height":112},)"
                            R"({"x":8,"y":128,"width":344,"height":112},{"x":8,"y":248,"width":344,"height":112})";
  struct Case {
    const char* what;
    std::string areas;
  };
  const std::vector<Case> cases{
      {"not a list", R"({"x":8,"y":8,"width":344,"height":112})"},
      {"more boxes than cards", "[" + three + R"(,{"x":8,"y":8,"width":1,"height":1}])"},
      {"a box that is no object", "[[8,8,344,112]]"},
      {"a missing number", R"([{"x":8,"y":8,"width":344}])"},
      {"a number as text", R"([{"x":"8","y":8,"width":344,"height":112}])"},
      {"a negative place", R"([{"x":-1,"y":8,"width":344,"height":112}])"},
      {"no width", R"([{"x":8,"y":8,"width":0,"height":112}])"},
      {"wider than the popup", R"([{"x":8,"y":8,"width":353,"height":112}])"},
      {"below the largest popup", R"([{"x":8,"y":300,"width":344,"height":69}])"},
      {"a fraction too wide", R"([{"x":8.5,"y":8,"width":351.75,"height":112}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bridge b;
    auto* w = b.app.fake_window("message-notifications");
    ASSERT_NE(w, nullptr);
    auto r = b.call("set_notification_card_areas", R"({"areas":)" + c.areas + "}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("`areas`"), std::string::npos) << r.error();
    EXPECT_TRUE(std::find(w->calls.begin(), w->calls.end(), "set_drawn_areas") == w->calls.end());
  }
  Bridge b;
  EXPECT_TRUE(b.call("set_notification_card_areas", R"({"areas":[)" + three + "]}"));
}

}  // namespace
}  // namespace vemora
