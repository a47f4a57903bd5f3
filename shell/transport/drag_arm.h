#pragma once
// When a page asks to move its window. The page asks on the primary button's
// press; the move starts on the first motion with that button still held, so
// a plain click, and the second press of a double click, still reach the page
// (starting the move at once would hand the pointer to the window manager and
// swallow them).
#include <cstdint>
#include <optional>

namespace shell {

class DragArm {
 public:
  struct Press {
    unsigned button = 0;
    double x_root = 0, y_root = 0;
    std::uint32_t time = 0;
  };

  // A single press of `button` (not the synthetic double/triple press events).
  void pressed(const Press& press) {
    press_ = press;
    armed_ = false;
  }
  void released(unsigned button) {
    if (press_ && press_->button == button) reset();
  }
  // The page asked to start a move. Ignored when no button is held (the click
  // already ended); returns whether it was armed.
  bool arm() {
    armed_ = press_.has_value();
    return armed_;
  }
  // Pointer motion; `held` says whether the pressed button is still down.
  // Returns the press to begin the move with, once.
  std::optional<Press> moved(bool held) {
    if (!press_ || !armed_) return std::nullopt;
    std::optional<Press> begin;
    if (held) begin = press_;
    reset();
    return begin;
  }
  // A new document, or the window went away.
  void reset() {
    press_.reset();
    armed_ = false;
  }
  bool holding() const { return press_.has_value(); }

 private:
  std::optional<Press> press_;
  bool armed_ = false;
};

}  // namespace shell
