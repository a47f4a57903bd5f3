/*
 * Watches a view for a web process that ended on its own and loads the view's page again on an
 * idle turn, limited by a RestartBudget. apply_page_restart ties a heap PageRestart to the signal
 * connection. on_terminated checks the budget and schedules reload. free_restart cancels any
 * pending reload and frees the state when the handler goes away.
 */
#include "application/page_restart.h"

#include <cstdio>
#include <utility>

namespace shell::gtk {

bool RestartBudget::allow(std::int64_t now_us) {
  while (!recent_.empty() && now_us - recent_.front() >= within_us_) recent_.pop_front();
  if (recent_.size() >= restarts_) return false;
  recent_.push_back(now_us);
  return true;
}

namespace {

struct PageRestart {
  std::string label;
  std::string uri;
  RestartBudget budget{kPageRestarts, kPageRestartStretchUs};
  // Weak, so a reload that runs after the view is gone finds nothing instead of a freed view.
  GWeakRef view;
  guint pending = 0;  // the idle source of a reload not run yet
};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it went over its memory limit";
    default: return "it was ended";
  }
}

gboolean reload(gpointer data) {
  auto* restart = static_cast<PageRestart*>(data);
  // Cleared first, so free_restart does not remove a source that is already finishing, and later
  // endings are handled again.
  restart->pending = 0;
  if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&restart->view))) {
    webkit_web_view_load_uri(view, restart->uri.c_str());
    g_object_unref(view);
  }
  return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* restart = static_cast<PageRestart*>(data);
  // Ended on purpose through WebKit's API: whoever did it decides what follows.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || restart->pending) return;
  if (!restart->budget.allow(g_get_monotonic_time())) {
    std::fprintf(stderr,
                 "window `%s`: the web process of its page ended (%s) after %u new starts within %d s; "
                 "the page is not loaded again\n",
                 restart->label.c_str(), reason_text(reason), kPageRestarts,
                 static_cast<int>(kPageRestartStretchUs / G_USEC_PER_SEC));
    return;
  }
  std::fprintf(stderr, "window `%s`: the web process of its page ended (%s); loading the page again\n",
               restart->label.c_str(), reason_text(reason));
  // On a later turn: every other handler of the ending (the bridge's among
  // them) has seen the old page go first.
  restart->pending = g_idle_add(reload, restart);
}

void free_restart(gpointer data, GClosure*) {
  auto* restart = static_cast<PageRestart*>(data);
  if (restart->pending) g_source_remove(restart->pending);
  g_weak_ref_clear(&restart->view);
  delete restart;
}

}  // namespace

void apply_page_restart(WebKitWebView* view, std::string label, std::string uri) {
  auto* restart = new PageRestart{std::move(label), std::move(uri)};
  g_weak_ref_init(&restart->view, view);
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_terminated), restart, free_restart,
                        GConnectFlags(0));
}

}  // namespace shell::gtk
