#pragma once
// A view whose web process ends (a crash, the kernel's out-of-memory killer)
// keeps its last picture and nothing in it answers any more: neither the
// page's own window buttons nor its calls. The view's own page is loaded
// again in a new web process, a few times; a page that keeps ending its
// process is left alone, with a line on standard error.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <string>

namespace shell::gtk {

// How many times a page is loaded again within a stretch of time.
class RestartBudget {
 public:
  RestartBudget(unsigned restarts, std::int64_t within_us) : restarts_(restarts), within_us_(within_us) {}
  // Whether a page whose process ended at `now_us` (monotonic microseconds)
  // is loaded again; counts the restart when it is.
  bool allow(std::int64_t now_us);

 private:
  unsigned restarts_;
  std::int64_t within_us_;
  std::deque<std::int64_t> recent_;  // when the restarts of the stretch happened
};

inline constexpr unsigned kPageRestarts = 3;
inline constexpr std::int64_t kPageRestartStretchUs = 60 * G_USEC_PER_SEC;

// Loads `uri` into `view` again whenever its web process ends by itself
// (not when the program ended it through WebKit's API), within kPageRestarts
// times in kPageRestartStretchUs; `label` names the window in the lines on
// standard error. Lives as long as the view.
void apply_page_restart(WebKitWebView* view, std::string label, std::string uri);

}  // namespace shell::gtk
