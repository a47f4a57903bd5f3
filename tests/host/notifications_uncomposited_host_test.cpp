// The real popup page on a screen without a compositor (the session's Xvfb
// with openbox composites nothing): the popup's window is see-through, which
// such a screen cannot show, so around and between its cards the screen must
// show what lies beneath (here the desktop, painted in one colour by the
// test), never a black box; inside a card, the card.
//
// Set VEMORA_UNCOMPOSITED_SCREENSHOT=<file.png> to keep a picture of the
// screen's corner with the two cards.
#include <gtest/gtest.h>

#include <array>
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
#include "notifications/popup_geometry.h"
#include "real_program_host.h"

// Last: Xlib defines macros (Status, None, True) that clash with names above.
#include "x_view.h"

namespace {

using namespace std::chrono_literals;
using host_x::eventually;
using host_x::XView;
using vemora::MessageNotification;
using vemora::NotificationState;

constexpr const char* kPopupTitle = "言舟 · 新消息";
constexpr const char* kSession = "session-1:uncomposited";
constexpr std::array<int, 3> kDesktop{0x30, 0xa0, 0x50};
// The cards' colour in either theme.
constexpr std::array<int, 3> kDarkCanvas{0x1f, 0x1f, 0x1f};
constexpr std::array<int, 3> kLightCanvas{0xf5, 0xf7, 0xfb};

MessageNotification card(const std::string& id) {
  return {id, "conversation-" + id, kSession, "联系人 " + id, "消息 " + id, 1, 0};
}

bool near(const std::optional<std::array<int, 3>>& got, const std::array<int, 3>& want) {
  if (!got) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs((*got)[i] - want[i]) > 2) return false;
  return true;
}

std::string shown(const std::optional<std::array<int, 3>>& rgb) {
  if (!rgb) return "nothing";
  char text[32];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", (*rgb)[0], (*rgb)[1], (*rgb)[2]);
  return text;
}

using NotificationsUncompositedHost = host_program::ProgramTest;

TEST_F(NotificationsUncompositedHost, AroundAndBetweenTheCardsTheScreenShowsWhatIsBeneath) {
  run([&](shell::Application& app, const std::function<void()>& finish) {
    auto state = app.state().get<NotificationState>();
    XView x;
    if (!x.ok() || !state) {
      fail("no X connection or no notification state");
      finish();
      return;
    }
    auto command = [&](const std::string& what, std::function<vemora::CommandResult()> body) {
      std::promise<vemora::CommandResult> done;
      auto posted = app.run_on_main_thread([&] { done.set_value(body()); });
      auto r = posted ? done.get_future().get() : vemora::CommandResult(std::unexpected(posted.error()));
      if (!r) fail(what + ": " + r.error());
    };
    x.paint_root((std::uint32_t(kDesktop[0]) << 16) | (std::uint32_t(kDesktop[1]) << 8) | std::uint32_t(kDesktop[2]));

    // Out of the way: the popup's corner shows the desktop alone.
    command("hide the main window", [&]() -> vemora::CommandResult {
      shell::Window* main = app.get_window("main");
      if (!main) return std::unexpected(std::string("no main window"));
      if (auto s = main->hide(); !s) return std::unexpected(s.error());
      return vemora::Answer::null();
    });
    const shell::PhysicalRect work = x.work_area().value_or(shell::PhysicalRect{0, 0, 1920, 1080});
    const auto want = vemora::popup_geometry(work, 1.0, 2);
    std::optional<Window> popup;
    auto placed = [&] {
      if (!popup) popup = x.find(kPopupTitle);
      if (!popup) return false;
      const auto at = x.placement(*popup);
      return at.viewable && at.x == want.position.x && at.y == want.position.y &&
             int(at.width) == int(want.size.width) && int(at.height) == int(want.size.height);
    };

    command("set_notification_session", [&] { return vemora::set_notification_session(app, *state, kSession, false); });
    command("show a", [&] { return vemora::show_message_notification(app, *state, card("a")); });
    command("show b", [&] { return vemora::show_message_notification(app, *state, card("b")); });
    if (!eventually(placed, 30s)) {
      fail("the popup was never placed for two cards");
      finish();
      return;
    }

    // Cards are 344 x 112 with 8 px around the stack and between them; the
    // spots inside a card hold neither text nor a button.
    const int left = want.position.x, top = want.position.y;
    struct Spot {
      const char* what;
      int x, y;
      bool card;
    };
    const std::vector<Spot> spots{
        {"the margin left of the first card", left + 3, top + 60, false},
        {"the margin above the first card", left + 180, top + 3, false},
        {"the gap between the cards", left + 180, top + 124, false},
        {"the margin right of the second card", left + 356, top + 180, false},
        {"the margin below the second card", left + 180, top + 245, false},
        {"inside the first card", left + 300, top + 105, true},
        {"inside the second card", left + 300, top + 225, true},
    };
    auto as_wanted = [&](const Spot& s, const std::optional<std::array<int, 3>>& rgb) {
      return s.card ? near(rgb, kDarkCanvas) || near(rgb, kLightCanvas) : near(rgb, kDesktop);
    };
    // The cards paint some time after the window maps, and go after their
    // 6 seconds: what is told on failure is the last look while both cards
    // were on the screen.
    std::vector<std::optional<std::array<int, 3>>> painted;
    const bool all = eventually(
        [&] {
          std::vector<std::optional<std::array<int, 3>>> now;
          bool cards = true, ok = true;
          for (const Spot& s : spots) {
            now.push_back(x.screen_pixel(s.x, s.y));
            if (!as_wanted(s, now.back())) (s.card ? cards : ok) = false;
          }
          if (cards) painted = now;
          return cards && ok;
        },
        30s);
    // VEMORA_UNCOMPOSITED_SCREENSHOT=<file.png> keeps the corner as the screen shows it.
    if (const char* picture = std::getenv("VEMORA_UNCOMPOSITED_SCREENSHOT")) {
      const std::string crop = std::to_string(want.size.width + 40) + "x" + std::to_string(want.size.height + 40) +
                               "+" + std::to_string(left - 20) + "+" + std::to_string(top - 20);
      if (std::system(("import -window root -crop " + crop + " '" + std::string(picture) + "' 2>/dev/null").c_str()) !=
          0)
        fail("no picture of the corner");
    }
    if (!all && painted.empty()) fail("the cards were never painted");
    for (std::size_t i = 0; !all && i < painted.size(); ++i) {
      if (as_wanted(spots[i], painted[i])) continue;
      fail(std::string(spots[i].what) + " shows " + shown(painted[i]) + ", not the desktop beneath (" +
           shown(kDesktop) + ")");
    }
    finish();
  });
  for (const auto& f : failures) ADD_FAILURE() << f;
}

}  // namespace
