// The notification popup in a real session (Xvfb with a window manager): the
// card commands map it at the bottom-right corner of the work area at the size
// the cards need, it never takes the focus, stays off the taskbar and above
// other windows, and an empty list unmaps it; the next card brings it back at
// the corner, whatever size it had last been given.
//
// Set VEMORA_NOTIFICATIONS_SCREENSHOT=<file.png> to save a picture of the
// screen while three cards are shown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "notifications/notification_commands.h"
#include "notifications/notification_state.h"
#include "notifications/notification_window.h"
#include "notifications/popup_geometry.h"
#include "shell/runner.h"

// Last: Xlib defines macros (Status, None, True) that clash with names above.
#include "x_view.h"

namespace {

using namespace std::chrono_literals;
using host_x::eventually;
using host_x::XView;
using vemora::MessageNotification;
using vemora::NotificationState;

constexpr const char* kPopupTitle = "言舟 · 新消息";

// A stand-in page. In the popup (its query names `vemora-notifications`) it
// draws 112 px cards with 8 px between and around them over whatever height
// the window has, on a transparent background.
constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><style>
html,body{margin:0;overflow:hidden}
html.popup,html.popup body{background:transparent}
html.popup body::before{content:"";position:fixed;inset:8px;background:repeating-linear-gradient(to bottom,
 #2f6fed 0,#2f6fed 112px,transparent 112px,transparent 120px)}
</style><script>
if (location.search.includes("vemora-notifications")) document.documentElement.className = "popup";
</script><body><p style="font:20px sans-serif;margin:16px">main</p></body>)";

MessageNotification card(std::string id) {
  return {id, "conversation-" + id, "session:1", "联系人 " + id, "第 " + id + " 条消息的内容", 1, 0};
}

class NotificationPopupHost : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/with-session.sh";
    home_ = std::filesystem::temp_directory_path() / ("vemora-popup-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    // Xvfb has no GPU buffers to share: without this the web views paint nothing.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  void check(bool ok, std::string what) {
    if (ok) return;
    std::lock_guard lock(failures_mutex_);
    failures_.push_back(std::move(what));
  }

  // Runs the program with the stand-in page and the popup window; `checks`
  // runs beside the event loop, and window work is posted to that loop.
  using OnMain = std::function<vemora::CommandResult(std::function<vemora::CommandResult()>)>;
  void run_with_popup(
      const std::function<void(shell::Application&, NotificationState&, XView&, const OnMain&)>& checks) {
    std::promise<shell::Application*> started;
    auto app_future = started.get_future();

    shell::AppSpec spec;
    spec.identifier = "com.vemora.PopupHostTest" + std::to_string(::getpid());
    spec.asset_scheme = "popup-test";
    spec.asset_host = "app";
    spec.bridge.scheme = "popup-test-ipc";
    spec.bridge.answer_header = "x-popup-test-answer";
    spec.bridge.page_receiver = "__popupTestHost";
    spec.assets = [](std::string_view, std::string_view) {
      shell::AssetResponse r;
      r.content_type = "text/html";
      r.body = std::make_shared<const std::string>(kPage);
      return r;
    };
    shell::WindowAttributes main_window;
    main_window.label = "main";
    main_window.title = "main";
    main_window.size = {800, 500};
    main_window.center = true;
    spec.windows.push_back(main_window);
    spec.setup = [&](shell::Application& app) -> shell::Status {
      if (auto made = vemora::create_notification_window(app); !made) return made;
      started.set_value(&app);
      return {};
    };

    std::thread checker([&] {
      if (app_future.wait_for(20s) != std::future_status::ready) {
        check(false, "the application did not start");
        return;
      }
      shell::Application& app = *app_future.get();
      auto state = app.state().get<NotificationState>();
      const OnMain on_main = [&](std::function<vemora::CommandResult()> body) {
        std::promise<vemora::CommandResult> done;
        auto posted = app.run_on_main_thread([&] { done.set_value(body()); });
        if (!posted) return vemora::CommandResult(std::unexpected(posted.error()));
        return done.get_future().get();
      };
      XView x;
      if (!x.ok() || !state)
        check(false, "no X connection or no notification state");
      else
        checks(app, *state, x, on_main);
      (void)app.run_on_main_thread([&] { app.exit(0); });
    });

    auto exit_code = shell::run_application(std::move(spec));
    checker.join();
    ASSERT_TRUE(exit_code) << exit_code.error();
    EXPECT_EQ(*exit_code, 0);
    for (const auto& f : failures_) ADD_FAILURE() << f;
  }

  std::filesystem::path home_;
  std::mutex failures_mutex_;
  std::vector<std::string> failures_;
};

// The popup's client window, once the window manager has it.
std::optional<Window> find_popup(XView& x) {
  std::optional<Window> popup;
  eventually([&] { return (popup = x.find(kPopupTitle)).has_value(); });
  return popup;
}

// Waits for the popup at the corner of `work` at the size of `cards` cards;
// answers what it last saw when it never gets there.
std::optional<std::string> misplaced(XView& x, Window popup, const shell::PhysicalRect& work, std::size_t cards) {
  const auto want = vemora::popup_geometry(work, 1.0, cards);
  XView::Placement got;
  const bool placed = eventually([&] {
    got = x.placement(popup);
    return got.viewable && got.x == want.position.x && got.y == want.position.y && got.width == want.size.width &&
           got.height == want.size.height;
  });
  if (placed) return std::nullopt;
  return std::to_string(cards) + " card(s): want " + std::to_string(want.size.width) + "x" +
         std::to_string(want.size.height) + "+" + std::to_string(want.position.x) + "+" +
         std::to_string(want.position.y) + ", got " + (got.viewable ? "" : "unmapped ") + std::to_string(got.width) +
         "x" + std::to_string(got.height) + "+" + std::to_string(got.x) + "+" + std::to_string(got.y);
}

TEST_F(NotificationPopupHost, ShownAtTheCornerWithoutFocusAndHiddenWhenEmpty) {
  run_with_popup([&](shell::Application& app, NotificationState& state, XView& x, const OnMain& on_main) {
    // Let the main window be mapped and take the focus first.
    std::optional<Window> main_x;
    eventually([&] {
      main_x = x.find("main");
      return main_x && x.placement(*main_x).viewable;
    });
    check(main_x.has_value(), "main window not found");

    auto r = on_main([&] { return vemora::set_notification_session(app, state, "session:1", false); });
    check(r.has_value(), "set_notification_session: " + (r ? std::string() : r.error()));
    r = on_main([&] { return vemora::show_message_notification(app, state, card("1")); });
    check(r.has_value(), "show_message_notification: " + (r ? std::string() : r.error()));

    const std::optional<Window> popup = find_popup(x);
    check(popup.has_value(), "popup window not found");
    if (!popup) return;
    const auto area = x.work_area();
    check(area.has_value(), "the window manager publishes no work area");
    const shell::PhysicalRect work = area.value_or(shell::PhysicalRect{0, 0, 1920, 1080});

    auto expect_at_corner = [&](std::size_t cards) {
      const auto wrong = misplaced(x, *popup, work, cards);
      check(!wrong, wrong.value_or(""));
    };
    auto expect_unfocused_off_taskbar = [&](const std::string& when) {
      const auto states = x.wm_state(*popup);
      auto has = [&](const char* name) {
        return std::find(states.begin(), states.end(), x.atom(name)) != states.end();
      };
      check(has("_NET_WM_STATE_SKIP_TASKBAR"), when + ": popup is listed in the taskbar");
      check(has("_NET_WM_STATE_ABOVE"), when + ": popup is not kept above");
      check(!x.is_or_contains(*popup, x.active_window()), when + ": popup is the active window");
      check(!x.is_or_contains(*popup, x.input_focus()), when + ": popup has the keyboard focus");
    };

    expect_at_corner(1);
    std::this_thread::sleep_for(300ms);  // give a focus change time to happen
    expect_unfocused_off_taskbar("one card");

    for (const char* id : {"2", "3"}) {
      r = on_main([&] { return vemora::show_message_notification(app, state, card(id)); });
      check(r.has_value(), "show_message_notification: " + (r ? std::string() : r.error()));
    }
    expect_at_corner(3);
    std::this_thread::sleep_for(300ms);
    expect_unfocused_off_taskbar("three cards");

    if (const char* shot = std::getenv("VEMORA_NOTIFICATIONS_SCREENSHOT")) {
      std::this_thread::sleep_for(2s);  // let the pages paint
      const std::string command = "import -window root '" + std::string(shot) + "'";
      check(std::system(command.c_str()) == 0, "screenshot failed: " + command);
    }

    // One card left, then none.
    for (const char* id : {"1", "2"}) {
      r = on_main([&] { return vemora::dismiss_message_notification(app, state, id); });
      check(r.has_value(), "dismiss_message_notification");
    }
    expect_at_corner(1);
    r = on_main([&] { return vemora::dismiss_message_notification(app, state, "3"); });
    check(r.has_value(), "dismiss_message_notification");
    check(eventually([&] { return !x.placement(*popup).viewable; }), "empty list: popup still mapped");
  });
}

// The popup page dismisses the cards whose time is up one after another, so
// the popup may shrink and be hidden before the window system has carried out
// the shrinking; the next card must still bring it back at the corner, at its
// size. Each case empties the popup within one turn of the event loop, right
// after changing its size.
TEST_F(NotificationPopupHost, ShownRightAfterItEmptiedComesBackAtTheCorner) {
  struct Case {
    std::size_t shown;  // cards on the screen first
    std::size_t last;   // cards it is sized for last, in the turn that empties it
    std::size_t next;   // cards shown once it is hidden
  };
  const std::vector<Case> cases = {{2, 1, 1}, {3, 1, 1}, {3, 2, 2}, {3, 2, 1}, {1, 3, 1}, {2, 3, 2}};
  run_with_popup([&](shell::Application& app, NotificationState& state, XView& x, const OnMain& on_main) {
    const shell::PhysicalRect work = x.work_area().value_or(shell::PhysicalRect{0, 0, 1920, 1080});
    auto r = on_main([&] { return vemora::set_notification_session(app, state, "session:1", false); });
    check(r.has_value(), "set_notification_session");
    std::optional<Window> popup;
    int serial = 0;
    auto show = [&](std::size_t n) {
      std::vector<std::string> ids;
      for (std::size_t i = 0; i < n; ++i) {
        ids.push_back(std::to_string(++serial));
        const auto shown = on_main([&] { return vemora::show_message_notification(app, state, card(ids.back())); });
        check(shown.has_value(), "show_message_notification: " + (shown ? std::string() : shown.error()));
      }
      return ids;
    };
    auto hidden = [&] { return eventually([&] { return !x.placement(*popup).viewable; }); };
    for (const auto& c : cases) {
      const std::string name = std::to_string(c.shown) + " -> " + std::to_string(c.last) + " -> none -> " +
                               std::to_string(c.next) + " card(s): ";
      const auto shown = show(c.shown);
      if (!popup) popup = find_popup(x);
      if (!popup) {
        check(false, "popup window not found");
        return;
      }
      if (auto wrong = misplaced(x, *popup, work, c.shown)) {
        check(false, name + "first " + *wrong);
        return;
      }
      r = on_main([&]() -> vemora::CommandResult {
        std::vector<std::string> ids = shown;
        while (ids.size() < c.last) {
          ids.push_back(std::to_string(++serial));
          if (auto s = vemora::show_message_notification(app, state, card(ids.back())); !s) return s;
        }
        for (; ids.size() > c.last; ids.erase(ids.begin()))
          if (auto s = vemora::dismiss_message_notification(app, state, ids.front()); !s) return s;
        for (const auto& id : ids)
          if (auto s = vemora::dismiss_message_notification(app, state, id); !s) return s;
        return vemora::Answer::null();
      });
      check(r.has_value(), name + "emptying: " + (r ? std::string() : r.error()));
      if (!hidden()) {
        check(false, name + "the empty popup stayed on the screen");
        return;
      }
      const auto next = show(c.next);
      if (auto wrong = misplaced(x, *popup, work, c.next)) {
        check(false, name + "then " + *wrong);
        return;
      }
      for (const auto& id : next) on_main([&] { return vemora::dismiss_message_notification(app, state, id); });
      if (!hidden()) {
        check(false, name + "the empty popup stayed on the screen at the end");
        return;
      }
    }
  });
}

}  // namespace
