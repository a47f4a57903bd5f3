// The real popup page under a resting pointer, in a real session (Xvfb with a
// window manager, pointer moved and clicked with xdotool): the pointer rests
// on the top card's close button and clicks it, so the popup shrinks and moves
// down from under the pointer. Five rounds of that, and in every one the
// stack stops pausing: the card held back while the pointer was on the stack
// is shown, the cards left time out by themselves, and a new card is shown at
// once rather than held back.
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
#include "notifications/popup_geometry.h"
#include "real_program_host.h"

// Last: Xlib defines macros (Status, None, True) that clash with names above.
#include "x_view.h"

namespace {

using namespace std::chrono_literals;
using host_x::eventually;
using host_x::XView;
using vemora::MessageNotification;
using vemora::NotificationCards;
using vemora::NotificationState;

constexpr const char* kPopupTitle = "言舟 · 新消息";
constexpr const char* kSession = "session-1:hover";

bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

MessageNotification card(const std::string& id) {
  return {id, "conversation-" + id, kSession, "联系人 " + id, "消息 " + id, 1, 0};
}

std::string ids(const std::vector<MessageNotification>& cards) {
  std::string out = "[";
  for (const auto& c : cards) out += (out.size() > 1 ? " " : "") + c.id;
  return out + "]";
}

class NotificationHoverHost : public host_program::ProgramTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is missing";
    ProgramTest::SetUp();
  }
};

TEST_F(NotificationHoverHost, ShrinkingFromUnderTheRestingPointerDoesNotPauseTheStackForGood) {
  run([&](shell::Application& app, const std::function<void()>& finish) {
    auto state = app.state().get<NotificationState>();
    XView x;
    if (!x.ok() || !state) {
      fail("no X connection or no notification state");
      finish();
      return;
    }
    auto on_main = [&](std::function<vemora::CommandResult()> body) {
      std::promise<vemora::CommandResult> done;
      auto posted = app.run_on_main_thread([&] { done.set_value(body()); });
      if (!posted) return vemora::CommandResult(std::unexpected(posted.error()));
      return done.get_future().get();
    };
    auto command = [&](const std::string& what, std::function<vemora::CommandResult()> body) {
      auto r = on_main(std::move(body));
      if (!r) fail(what + ": " + r.error());
      return bool(r);
    };
    auto cards = [&] { return state->with([](NotificationCards& c) { return c; }).value_or(NotificationCards{}); };
    auto describe = [&] {
      const NotificationCards c = cards();
      return "shown " + ids(c.displayed) + ", held " + ids(c.pending) + (c.hovered ? ", hovered" : ", not hovered");
    };
    const shell::PhysicalRect work = x.work_area().value_or(shell::PhysicalRect{0, 0, 1920, 1080});
    std::optional<Window> popup;
    auto popup_at = [&](std::size_t n) {
      if (!popup) popup = x.find(kPopupTitle);
      if (!popup) return false;
      const auto want = vemora::popup_geometry(work, 1.0, n);
      const auto got = x.placement(*popup);
      return got.viewable && got.x == want.position.x && got.y == want.position.y && got.width == want.size.width &&
             got.height == want.size.height;
    };

    auto placed = [&] {
      if (!popup) return std::string("no popup window");
      const auto at = x.placement(*popup);
      return std::string(at.viewable ? "" : "unmapped ") + std::to_string(at.width) + "x" + std::to_string(at.height) +
             "+" + std::to_string(at.x) + "+" + std::to_string(at.y);
    };

    // Rests the pointer on the top card's close button (7 px from the top and
    // right edges of the card, inside the stack's 8 px frame) until the page
    // reports it; a pointer that arrives before the page has drawn the cards
    // is seen at its next move, so it moves by a pixel while it waits.
    auto rest_on_top_close = [&](std::chrono::milliseconds limit) {
      const auto at = x.placement(*popup);
      const int px = at.x + 8 + 344 - 7 - 12, py = at.y + 8 + 7 + 12;
      int wiggle = 0;
      const bool hovered = eventually(
          [&] {
            xdotool("mousemove " + std::to_string(px + (wiggle++ % 2)) + " " + std::to_string(py));
            return cards().hovered;
          },
          limit);
      if (!hovered) return std::optional<std::pair<int, int>>();
      return std::optional(std::pair{px, py});
    };

    command("set_notification_session", [&] { return vemora::set_notification_session(app, *state, kSession, false); });
    // The popup's page loads once the main window's has: until the pointer on
    // a card is reported, the page is not ready for the rounds.
    bool ready = false;
    for (int attempt = 1; attempt <= 10 && !ready; ++attempt) {
      const std::string warm = "warm-" + std::to_string(attempt);
      command("show " + warm, [&] { return vemora::show_message_notification(app, *state, card(warm)); });
      if (!eventually([&] { return popup_at(1); }, 20s)) break;
      ready = rest_on_top_close(5s).has_value();
      command("dismiss " + warm, [&] { return vemora::dismiss_message_notification(app, *state, warm); });
    }
    if (!ready) fail("the popup page never reported the pointer on a card: " + describe());
    xdotool("mousemove " + std::to_string(work.x + 20) + " " + std::to_string(work.y + 20));
    command("set_notification_session", [&] { return vemora::set_notification_session(app, *state, kSession, false); });
    for (int round = 1; round <= 5 && failures.empty(); ++round) {
      const std::string r = std::to_string(round);
      const std::string top = "top-" + r, bottom = "bottom-" + r, held = "held-" + r, next = "next-" + r;
      command("show " + top, [&] { return vemora::show_message_notification(app, *state, card(top)); });
      command("show " + bottom, [&] { return vemora::show_message_notification(app, *state, card(bottom)); });
      if (!eventually([&] { return popup_at(2); }, 20s)) {
        fail("round " + r + ": the popup was never placed for two cards: " + placed());
        break;
      }
      const auto rested = rest_on_top_close(10s);
      if (!rested) {
        fail("round " + r + ": the page never reported the pointer on the stack: " + describe());
        break;
      }
      const auto [close_x, close_y] = *rested;
      command("show " + held, [&] { return vemora::show_message_notification(app, *state, card(held)); });
      if (ids(cards().pending) != "[" + held + "]") fail("round " + r + ": not held back while hovered: " + describe());

      // The click removes the top card: the popup shrinks to one card and
      // moves down, so the pointer is above it, outside. Then the pointer
      // goes elsewhere outside the popup. A page that hears of the leave at
      // once lets the held card in, and the popup grows back under the
      // pointer: then the stack has already stopped pausing.
      xdotool("click 1");
      if (!eventually(
              [&] {
                const auto shown = cards().displayed;
                return std::none_of(shown.begin(), shown.end(), [&](const auto& c) { return c.id == top; });
              },
              10s)) {
        fail("round " + r + ": the click did not dismiss the top card: " + describe());
        break;
      }
      eventually(
          [&] {
            const auto now = x.placement(*popup);
            const bool under_pointer = now.viewable && close_x >= now.x && close_x < now.x + int(now.width) &&
                                       close_y >= now.y && close_y < now.y + int(now.height);
            return !under_pointer || !cards().hovered;
          },
          10s);
      xdotool("mousemove " + std::to_string(work.x + 20) + " " + std::to_string(work.y + 20));

      // Not hovered any more: the held card is shown, and the cards time out
      // (6 s each) until the popup is hidden.
      if (!eventually([&] { return !cards().hovered && cards().pending.empty(); }, 10s)) {
        fail("round " + r + ": the stack stayed paused after the popup shrank from under the pointer: " + describe());
        break;
      }
      if (!eventually([&] { return cards().displayed.empty(); }, 20s)) {
        fail("round " + r + ": the cards left never timed out: " + describe());
        break;
      }
      if (!eventually([&] { return popup && !x.placement(*popup).viewable; }, 10s))
        fail("round " + r + ": the popup stayed on the screen with no card");

      // A new card is shown at once.
      command("show " + next, [&] { return vemora::show_message_notification(app, *state, card(next)); });
      if (ids(cards().displayed) != "[" + next + "]")
        fail("round " + r + ": the new card was not shown: " + describe());
      if (!eventually([&] { return popup_at(1); }, 10s))
        fail("round " + r + ": the popup did not show the new card: " + placed());
      command("dismiss " + next, [&] { return vemora::dismiss_message_notification(app, *state, next); });
    }
    finish();
  });
  for (const auto& f : failures) ADD_FAILURE() << f;
}

}  // namespace
