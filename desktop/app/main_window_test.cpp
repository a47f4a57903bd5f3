/*
 * Tests the main window's handlers against a fake application. A close of "main" only hides the
 * window while the "main-tray" icon exists and is shown. Otherwise the window is destroyed, and
 * that ends the program with exit code 0. Quitting from the menu and destroying the window both
 * close the managed Workers first and wait for a running job. Menu ids and mouse events must match
 * exactly, and show_main_window is checked call by call for its order and for passing errors on.
 */
#include "app/main_window.h"

#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/workers.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

using shell::fake::FakeApplication;
using shell::fake::FakeWindow;
using testing::HasSubstr;

// A main window of `app` without the close and destroy hooks.
FakeWindow* plain_main_window(FakeApplication& app, bool visible = true) {
  // These windows have no hooks, so the tests call the handlers directly. Dereferencing the result
  // assumes that window creation succeeds.
  shell::WindowAttributes attrs;
  attrs.label = "main";
  attrs.visible = visible;
  return static_cast<FakeWindow*>(*app.create_window(attrs));
}

class MainWindowTest : public testing::Test {
 protected:
  FakeWindow& make_window(const std::string& label, bool visible = true) {
    shell::WindowAttributes attrs;
    attrs.label = label;
    attrs.visible = visible;
    auto* w = static_cast<FakeWindow*>(*app.create_window(attrs));
    // Wire the hook the way the shell does: close() asks the hook first.
    w->on_close_requested = [this, w] {
      bool prevented = false;
      // The handler sets `prevented` through the pointer in the event when it hides the window
      // instead of closing it.
      on_main_window_event(app, *w, {shell::WindowEventKind::CloseRequested, false, &prevented});
      return prevented;
    };
    w->on_destroyed = [this, w] { on_main_window_event(app, *w, {shell::WindowEventKind::Destroyed}); };
    return *w;
  }
  // The id equals kTrayId, which the close handler looks up.
  void add_tray() { ASSERT_TRUE(app.create_tray_icon({.id = "main-tray"})); }

  FakeApplication app;
};

TEST_F(MainWindowTest, CloseHidesWhileTheIconExistsAndTheProgramKeepsRunning) {
  auto& main = make_window("main");
  add_tray();
  ASSERT_TRUE(main.close());
  EXPECT_FALSE(main.destroyed);
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(app.get_window("main"), &main);
  // No exit code is set while the program keeps running.
  EXPECT_FALSE(app.exit_code);

  // Closing again while hidden keeps it hidden and alive.
  ASSERT_TRUE(main.close());
  EXPECT_FALSE(main.destroyed);
  EXPECT_FALSE(main.visible);
}

TEST_F(MainWindowTest, WithoutTheIconTheCloseGoesAheadAndEndsTheProgram) {
  auto& main = make_window("main");
  ASSERT_TRUE(main.close());
  EXPECT_TRUE(main.destroyed);
  EXPECT_EQ(app.exit_code, 0);
  // Without an icon, hiding is never attempted.
  EXPECT_THAT(main.calls, testing::Not(testing::Contains("hide")));
}

TEST_F(MainWindowTest, ACloseHidesOnlyWhileAPanelOrTrayShowsTheIcon) {
  auto& main = make_window("main");
  add_tray();
  app.trays_shown = true;
  ASSERT_TRUE(main.close());
  EXPECT_FALSE(main.destroyed);
  EXPECT_FALSE(main.visible);

  // The panel goes away: a close now ends the program.
  ASSERT_TRUE(main.show());
  // Hiding depends on the icon being shown at the moment of the close.
  app.trays_shown = false;
  ASSERT_TRUE(main.close());
  EXPECT_TRUE(main.destroyed);
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(MainWindowTest, AFailedHideIsReportedAndTheWindowStaysOpen) {
  auto& main = make_window("main");
  add_tray();
  // The fake's hide returns this error, and the report is the prefix directly followed by that
  // text and a newline.
  main.fail["hide"] = "hide broke";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(main.close());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法将主窗口隐藏到托盘：hide broke\n");
  EXPECT_FALSE(main.destroyed);
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(app.exit_code);
}

TEST_F(MainWindowTest, OtherWindowsAreLeftAlone) {
  make_window("main");
  add_tray();
  auto& popup = make_window("message-notifications");
  // The handler ignores labels other than "main", so the popup's close goes ahead and its
  // destruction does not end the program.
  ASSERT_TRUE(popup.close());  // not prevented: the popup is destroyed
  EXPECT_TRUE(popup.destroyed);
  EXPECT_FALSE(app.exit_code);
  EXPECT_TRUE(app.get_window("main"));
}

TEST_F(MainWindowTest, DestroyingTheMainWindowExitsWithZero) {
  auto& main = make_window("main");
  add_tray();
  ASSERT_TRUE(main.destroy());
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(MainWindowTest, QuitFromTheMenuExitsWithZeroAlsoWhileHidden) {
  auto& main = make_window("main");
  add_tray();
  ASSERT_TRUE(main.close());
  ASSERT_FALSE(main.visible);
  on_tray_menu_event(app, "tray-quit");
  EXPECT_EQ(app.exit_code, 0);
}

// The job sleeps 100 ms after it signals its start, so `finished` being true after the exit shows
// that the exit waited for it.
TEST_F(MainWindowTest, BothExitsWaitForWorkThatIsStillRunning) {
  for (bool by_menu : {true, false}) {
    SCOPED_TRACE(by_menu ? "quit from the menu" : "main window destroyed");
    FakeApplication fresh;
    auto workers = std::make_shared<Workers>();
    fresh.state().manage(workers);
    std::atomic<bool> finished = false;
    std::promise<void> started;
    ASSERT_TRUE(workers->start([&] {
      started.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      finished = true;
    }));
    // Waiting for the start puts the exit in the middle of the job's sleep.
    started.get_future().wait();
    if (by_menu) {
      on_tray_menu_event(fresh, "tray-quit");
    } else {
      auto* main = plain_main_window(fresh);
      on_main_window_event(fresh, *main, {shell::WindowEventKind::Destroyed});
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(fresh.exit_code, 0);
    // Closed workers refuse any new job.
    EXPECT_FALSE(workers->start([] {}));  // nothing new starts on the way out
  }
}

TEST_F(MainWindowTest, MenuChoices) {
  struct Case {
    std::string id;
    bool shows;
  };
  // Ids are compared exactly, so letter case and a trailing space make an id miss. None of these
  // choices ends the program.
  for (const auto& c : {Case{"tray-open", true}, Case{"Tray-Open", false}, Case{"tray-open ", false}, Case{"", false},
                        Case{"something-else", false}}) {
    SCOPED_TRACE(c.id);
    FakeApplication fresh;
    // The window starts hidden, so `visible` shows whether the choice raised it. It is read
    // straight after the call, so a post made from this thread runs at once in the fake.
    auto* main = plain_main_window(fresh, false);
    on_tray_menu_event(fresh, c.id);
    EXPECT_EQ(main->visible, c.shows);
    EXPECT_FALSE(fresh.exit_code);
  }
}

TEST_F(MainWindowTest, IconMouseEvents) {
  using K = shell::TrayIconEvent::Kind;
  using B = shell::MouseButton;
  using S = shell::MouseButtonState;
  struct Case {
    const char* name;
    shell::TrayIconEvent event;
    bool shows;
  };
  // Only a left-button release or a left double click shows the window.
  const Case cases[] = {
      {"left release", {K::Click, B::Left, S::Up}, true},
      {"left press", {K::Click, B::Left, S::Down}, false},
      {"left double click", {K::DoubleClick, B::Left, S::Up}, true},
      {"right release", {K::Click, B::Right, S::Up}, false},
      {"right press", {K::Click, B::Right, S::Down}, false},
      {"right double click", {K::DoubleClick, B::Right, S::Up}, false},
      {"middle release", {K::Click, B::Middle, S::Up}, false},
      {"enter", {K::Enter, B::Left, S::Up}, false},
      {"move", {K::Move, B::Left, S::Up}, false},
      {"leave", {K::Leave, B::Left, S::Up}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApplication fresh;
    auto* main = plain_main_window(fresh, false);
    on_tray_icon_event(fresh, c.event);
    EXPECT_EQ(main->visible, c.shows);
    // `focused` follows `visible` because showing ends with set_focus.
    EXPECT_EQ(main->focused, c.shows);
  }
}

TEST_F(MainWindowTest, ShowRestoresAMinimizedWindowAndFocusesIt) {
  auto& main = make_window("main");
  ASSERT_TRUE(main.minimize());
  // Clearing the list leaves only the calls made by show_main_window.
  main.calls.clear();
  ASSERT_TRUE(show_main_window(app));
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.focused);
  EXPECT_THAT(main.calls, testing::ElementsAre("show", "is_minimized", "unminimize", "set_focus"));

  // Repeating it is harmless and skips the restore.
  main.calls.clear();
  ASSERT_TRUE(show_main_window(app));
  // The window is no longer minimized, so unminimize is left out.
  EXPECT_THAT(main.calls, testing::ElementsAre("show", "is_minimized", "set_focus"));
}

TEST_F(MainWindowTest, ShowFailures) {
  // The fixture has no window yet, so the fixed message is returned.
  EXPECT_EQ(show_main_window(app).error(), "主窗口已关闭");

  for (const std::string op : {"show", "is_minimized", "unminimize", "set_focus"}) {
    SCOPED_TRACE(op);
    FakeApplication fresh;
    auto* main = plain_main_window(fresh);
    // Marking the window minimized makes the loop reach unminimize, so each of the four steps can
    // fail. Its error is returned unchanged.
    main->minimized = true;
    main->fail[op] = op + " failed";
    auto shown = show_main_window(fresh);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), op + " failed");
  }
}

TEST_F(MainWindowTest, ScheduledShowReportsItsFailures) {
  // No main window: the posted show fails.
  testing::internal::CaptureStderr();
  schedule_show_main_window(app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法打开主窗口：主窗口已关闭\n");

  // The event loop is gone: the show cannot be posted.
  auto& main = make_window("main", false);
  // The post itself now fails. The second-instance handler goes through the same scheduling path,
  // and the window stays hidden.
  app.fail_post = "event loop closed";
  testing::internal::CaptureStderr();
  on_second_instance(app, {"--flag"}, "/somewhere");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法安排主窗口唤起：event loop closed\n");
  EXPECT_FALSE(main.visible);
}

TEST_F(MainWindowTest, ScheduleFromAnotherThreadRunsOnALaterTurn) {
  auto& main = make_window("main", false);
  // A post from another thread is queued and only runs when the loop drains.
  std::thread([this] { schedule_show_main_window(app); }).join();
  EXPECT_FALSE(main.visible);
  app.drain_posted();
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
}

TEST_F(MainWindowTest, SecondLaunchShowsTheHiddenWindow) {
  auto& main = make_window("main");
  add_tray();
  ASSERT_TRUE(main.close());
  ASSERT_FALSE(main.visible);
  // The arguments and the working directory are ignored, and no second window is made.
  on_second_instance(app, {"vemora-desktop", "ignored"}, "/tmp");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_EQ(app.windows.size(), 1u);
}

}  // namespace
}  // namespace vemora
