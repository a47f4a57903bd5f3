/*
 * Carries calls from this application's web pages to the shell and events back to them. A call
 * arrives either as a POST on the registered URI scheme (handle) or as a user message from the
 * page extension (handle_message); both find the calling view with caller_of and meet in run_call,
 * which checks the permission table, reads the body, then answers through a shell command or the
 * dispatcher, exactly once. Each attached view has a ViewState holding its event subscriptions,
 * its page number, its bound toplevel for focus reports and its drag arm. Events go back by
 * evaluating the page receiver's script in each view that listens. Work off the main thread is
 * posted to it.
 */
#include "transport/bridge_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include "base/glib_handles.h"
#include "base/main_thread.h"
#include "shell/application.h"
#include "transport/drag_arm.h"
#include "transport/extension_folder.h"
#include "transport/extension_wire.h"
#include "transport/origin.h"
#include "transport/wire_answer.h"

namespace shell {
namespace {

// The shell's own commands, answered here instead of by the dispatcher.
bool is_shell_command(std::string_view name) {
  // Built once on first use. "listen" and "unlisten" go to run_subscription, and "start_dragging"
  // only arms the drag; every other name goes to the dispatcher.
  static const std::set<std::string_view> names = {"close",           "is_focused", "minimize", "start_dragging",
                                                   "toggle_maximize", "listen",     "unlisten"};
  return names.contains(name);
}

// ASCII-only lower-casing, so header names from either wire compare alike; bytes outside ASCII
// stay as they are.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
  return text;
}

// For example, a limit of 1048576 gives "... (1048576 bytes at most)".
std::string too_large(std::uint64_t limit) {
  return "the body is larger than the bridge takes (" + std::to_string(limit) + " bytes at most)";
}

constexpr const char* kNoMemory = "the body does not fit in the host's memory";
// The answer for a scheme call from a view whose page extension has announced itself: its body
// would have come on the other wire.
constexpr const char* kBodyOnExtension =
    "this page's calls carry their bodies through the page extension; the scheme reads none";

}  // namespace

// The context keeps a raw pointer to this as the scheme handler's data, and each ViewState points
// back to it.
struct BridgeTransport::Impl {
  // One per attached view, owned through a unique_ptr so its address, given to every signal
  // handler as data, stays fixed while the map changes.
  struct ViewState {
    Impl* impl = nullptr;
    WebKitWebView* view = nullptr;
    std::string label;
    // Ids come from the transport-wide next_listener_id, so an id is never shared between views.
    std::map<std::string, std::set<std::uint64_t>> listeners;  // event -> listener ids
    std::uint64_t page = 0;  // the committed document's number; 0 before the first and after a crash
    // The page extension serves the view's web process (it said so when the
    // process made the page): its call bodies come on that wire only.
    bool extension_wire = false;

    GtkWidget* toplevel = nullptr;  // weak pointer, cleared when the toplevel goes
    // The notify::is-active handler on the toplevel; 0 while none is bound.
    gulong active_handler = 0;
    // Disconnected by release_view while the view is still alive.
    std::vector<gulong> view_handlers;

    DragArm drag;  // start_dragging: armed on the page's request, begun on motion
  };

  BridgeConfig config;
  Origin asset_origin;
  std::unique_ptr<PrivateExtensionFolder> extension_copy;  // what WebKit loads the extension from
  std::map<WebKitWebView*, std::unique_ptr<ViewState>> views;
  // Starts at 1 and only grows, so listen never hands out 0 and never hands out an id twice.
  std::uint64_t next_listener_id = 1;
  // Starts at 1 because a page number of 0 means "no page".
  std::uint64_t next_page = 1;

  // The configured origin text is kept as well: handle compares the Origin header against it as
  // text.
  explicit Impl(BridgeConfig c) : config(std::move(c)), asset_origin(parse_origin(config.asset_origin)) {}

  ~Impl() {
    // Disconnects every handler and weak reference, so no view or toplevel calls into a destroyed
    // Impl.
    for (auto& [view, state] : views) release_view(*state, /*view_alive=*/true);
  }

  // ---- views ---------------------------------------------------------------

  void attach(WebKitWebView* view, std::string label) {
    // Attaching a view again only renames it and rebinds its toplevel; no second set of handlers
    // is connected.
    auto existing = views.find(view);
    if (existing != views.end()) {
      existing->second->label = std::move(label);
      bind_toplevel(*existing->second);
      return;
    }
    auto state = std::make_unique<ViewState>();
    state->impl = this;
    state->view = view;
    state->label = std::move(label);
    ViewState* s = state.get();
    views.emplace(view, std::move(state));
    // When the view is finalized, its entry is removed without a detach.
    g_object_weak_ref(G_OBJECT(view), &Impl::on_view_finalized, s);
    // The drag handlers below see only events of these kinds once they are in the view's mask.
    gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    s->view_handlers = {
        g_signal_connect(view, "button-press-event", G_CALLBACK(&Impl::on_button_press), s),
        g_signal_connect(view, "button-release-event", G_CALLBACK(&Impl::on_button_release), s),
        g_signal_connect(view, "motion-notify-event", G_CALLBACK(&Impl::on_motion), s),
        g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), s),
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), s),
        g_signal_connect(view, "hierarchy-changed", G_CALLBACK(&Impl::on_hierarchy_changed), s),
        g_signal_connect(view, "user-message-received", G_CALLBACK(&Impl::on_user_message), s),
    };
    // The view may already sit in a window; later moves come through hierarchy-changed.
    bind_toplevel(*s);
  }

  void detach(WebKitWebView* view) {
    auto it = views.find(view);
    // Detaching a view that is not attached does nothing.
    if (it == views.end()) return;
    release_view(*it->second, /*view_alive=*/true);
    views.erase(it);
  }

  // With view_alive false the view is being finalized, so its handlers and the weak reference are
  // already gone and only the toplevel is unbound.
  void release_view(ViewState& s, bool view_alive) {
    unbind_toplevel(s);
    if (view_alive && s.view) {
      for (gulong id : s.view_handlers) g_signal_handler_disconnect(s.view, id);
      g_object_weak_unref(G_OBJECT(s.view), &Impl::on_view_finalized, &s);
    }
    s.view_handlers.clear();
  }

  static void on_view_finalized(gpointer data, GObject* where_the_object_was) {
    auto* s = static_cast<ViewState*>(data);
    Impl* impl = s->impl;
    s->view = nullptr;
    impl->release_view(*s, /*view_alive=*/false);
    // This erase destroys s, so nothing touches s after it. The old pointer is used only as the
    // map key.
    impl->views.erase(reinterpret_cast<WebKitWebView*>(where_the_object_was));
  }

  void bind_toplevel(ViewState& s) {
    // gtk_widget_get_toplevel returns the widget itself when it is not in a window, hence the
    // GTK_IS_WINDOW test.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(s.view));
    if (!GTK_IS_WINDOW(top)) top = nullptr;
    if (top == s.toplevel) return;
    unbind_toplevel(s);
    if (!top) return;
    s.toplevel = top;
    // If the window goes first, GObject clears s.toplevel, so unbind_toplevel sees null and does
    // nothing.
    g_object_add_weak_pointer(G_OBJECT(top), reinterpret_cast<gpointer*>(&s.toplevel));
    s.active_handler = g_signal_connect(top, "notify::is-active", G_CALLBACK(&Impl::on_active_changed), &s);
  }

  // Without a bound toplevel this does nothing, so it may be called any number of times.
  void unbind_toplevel(ViewState& s) {
    if (!s.toplevel) return;
    if (s.active_handler) g_signal_handler_disconnect(s.toplevel, s.active_handler);
    g_object_remove_weak_pointer(G_OBJECT(s.toplevel), reinterpret_cast<gpointer*>(&s.toplevel));
    s.toplevel = nullptr;
    s.active_handler = 0;
  }

  static void on_hierarchy_changed(GtkWidget*, GtkWidget*, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    s->impl->bind_toplevel(*s);
  }

  static void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    // The map is ordered by view pointer. For example, views A and B share a window and A sorts
    // first: B's handler returns at the loop, and only A reports the change.
    bool active = gtk_window_is_active(GTK_WINDOW(window));
    // Several views of one window would report the same change; the first one speaks.
    for (auto& [view, other] : s->impl->views) {
      if (other->toplevel == s->toplevel) {
        if (other.get() != s) return;
        break;
      }
    }
    s->impl->focus_changed(s->label, active);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    // Example: a view on page 3 commits a reload, so page_gone(label, 3) is reported and the view
    // takes next_page, say 4. Listeners were already cleared at LOAD_STARTED, which comes before
    // the commit.
    if (event == WEBKIT_LOAD_COMMITTED) {
      // The old document is gone from here on, also when the new one is the
      // same address (a reload).
      s->impl->end_page(*s, s->impl->next_page++);
      return;
    }
    if (event != WEBKIT_LOAD_STARTED) return;
    // A new document starts with no subscriptions.
    s->listeners.clear();
    s->drag.reset();
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    // The page becomes 0, so the ended page is reported now and a later commit reports nothing
    // more for it.
    s->listeners.clear();
    s->extension_wire = false;  // the next web process says so again
    s->impl->end_page(*s, 0);
  }

  // A page number of 0 is never reported, so a crash followed by a commit reports the ended page
  // only once.
  void end_page(ViewState& s, std::uint64_t next) {
    const std::uint64_t ended = std::exchange(s.page, next);
    if (ended != 0 && config.page_gone) config.page_gone(s.label, ended);
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    // Only a single press of the primary button is recorded: double-click events have another
    // type. FALSE leaves the event to the page.
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS)
      s->drag.pressed({event->button, event->x_root, event->y_root, event->time});
    return FALSE;
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<ViewState*>(data)->drag.released(event->button);
    return FALSE;
  }

  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    // A move begins only when the drag arm yields a start and the view is in a window; it starts
    // from the recorded press, and the motion is then consumed.
    auto begin = s->drag.moved((event->state & GDK_BUTTON1_MASK) != 0);
    if (!begin || !s->toplevel) return FALSE;
    gtk_window_begin_move_drag(GTK_WINDOW(s->toplevel), static_cast<gint>(begin->button),
                               static_cast<gint>(begin->x_root), static_cast<gint>(begin->y_root), begin->time);
    return TRUE;
  }

  // ---- events --------------------------------------------------------------

  void focus_changed(std::string_view label, bool focused) {
    // Focus events are sent only when an event name is configured for them.
    if (config.names.focus_event.empty()) return;
    deliver(label, config.names.focus_event, nlohmann::ordered_json{{"focused", focused}});
  }

  // Evaluates the page's receiver in every matching view; label empty = all.
  // Runs `done` once the last of the views an event went to has run it.
  struct Delivery {
    int left = 1;  // the sender's own share, given back when every view was asked
    std::function<void()> done;
    void one_done() {
      if (--left == 0 && done) done();
    }
  };

  // Takes back the heap copy of the shared pointer. The result is dropped and errors are ignored,
  // so every evaluation counts down whether it succeeded or not.
  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Delivery>> delivery(static_cast<std::shared_ptr<Delivery>*>(data));
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value) g_object_unref(value);
    (*delivery)->one_done();
  }

  Status deliver(std::optional<std::string_view> label, std::string_view event, const nlohmann::ordered_json& payload,
                 std::function<void()> delivered = {}) {
    // Example: two matching views take left from 1 to 3. The sender's one_done below makes it 2,
    // and the second evaluation to finish brings it to 0 and runs done. With no matching views, or
    // when the script could not be built, done runs here before deliver returns.
    auto delivery = std::make_shared<Delivery>();
    delivery->done = std::move(delivered);
    Status sent = deliver_to_views(label, event, payload, delivery);
    delivery->one_done();
    return sent;
  }

  Status deliver_to_views(std::optional<std::string_view> label, std::string_view event,
                          const nlohmann::ordered_json& payload, const std::shared_ptr<Delivery>& delivery) {
    // The receiver test with && makes a page without the receiver ignore the event. ensure_ascii
    // keeps the script plain ASCII; dump throws on text that is not valid UTF-8, which is caught
    // below.
    std::string script;
    try {
      const std::string receiver = "window." + config.names.page_receiver;
      script = receiver + "&&" + receiver + ".receive(" + nlohmann::json(std::string(event)).dump() + "," +
               payload.dump(-1, ' ', /*ensure_ascii=*/true) + ")";
    } catch (const std::exception& e) {
      return fail(std::string("the event payload could not be written as JSON: ") + e.what());
    }
    // A view gets the event only when the label matches, it has a listener for this event, and its
    // main frame is on the asset origin at this moment.
    for (auto& [view, s] : views) {
      if (label && s->label != *label) continue;
      auto it = s->listeners.find(std::string(event));
      if (it == s->listeners.end() || it->second.empty()) continue;
      if (!is_on_origin(webkit_web_view_get_uri(view), asset_origin)) continue;
      // Without a completion callback the evaluation is not tracked.
      if (!delivery->done) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        continue;
      }
      ++delivery->left;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, &Impl::on_evaluated, new std::shared_ptr<Delivery>(delivery));
    }
    return {};
  }

  // ---- requests ------------------------------------------------------------

  static void on_request(WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->handle(request); }

  // The caller of a call from `view`: one of our views whose main frame is on
  // the asset origin. Null, and why, otherwise.
  ViewState* caller_of(WebKitWebView* view, const char** why) {
    // A request that names no web view counts as coming from outside the application.
    auto found = view ? views.find(view) : views.end();
    if (found == views.end()) {
      *why = "the request does not come from a window of this application";
      return nullptr;
    }
    // Checked on each call, since the page may have navigated elsewhere since it was attached.
    if (!is_on_origin(webkit_web_view_get_uri(view), asset_origin)) {
      *why = "the calling page is not on the application's origin";
      return nullptr;
    }
    return found->second.get();
  }

  using BodyReader = std::function<Result<std::vector<std::uint8_t>>()>;

  // What both wires share once the caller is known: the permission table, the
  // body (read only for granted calls), the shell's own commands and the
  // dispatcher, and exactly one answer.
  void run_call(ViewState& caller, Call call, const Responder& responder, const BodyReader& read_body) {
    // The permission comes first, so a refused call's body is never read.
    if (!is_granted(config.permissions, caller.label, call.name)) {
      responder.respond(Response::failure(not_allowed_refusal(call.name)));
      return;
    }
    auto read = read_body();
    if (!read) {
      responder.respond(Response::failure("the call's body could not be read: " + read.error()));
      return;
    }
    call.payload.bytes = std::move(*read);
    if (is_shell_command(call.name)) {
      responder.respond(run_shell_command(caller, call));
      return;
    }
    bool handled = false;
    // Without a dispatcher or an app, every call other than a shell command is answered as not
    // found.
    if (config.dispatcher && config.app) handled = config.dispatcher(*config.app, call, responder);
    if (!handled && !responder.answered()) responder.respond(Response::failure(not_found_refusal(call.name)));
  }

  void handle(WebKitURISchemeRequest* request) {
    const char* why = nullptr;
    // The checks run in order: a view of ours on the asset origin, then an Origin header equal to
    // the configured origin text, then POST.
    ViewState* caller = caller_of(webkit_uri_scheme_request_get_web_view(request), &why);
    if (!caller) return reject(request, why);
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = request_headers ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
    if (!origin || config.asset_origin != origin)
      return reject(request, "the request's origin is not the application's origin");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::strcmp(method, "POST") != 0) return reject(request, "only POST calls are accepted");

    const char* path = webkit_uri_scheme_request_get_path(request);
    // For example, path "/minimize" gives the name "minimize"; a missing path gives an empty name.
    std::string name = path && path[0] == '/' ? std::string(path + 1) : std::string(path ? path : "");

    Call call;
    call.window_label = caller->label;
    call.page = caller->page;
    call.name = name;
    if (request_headers) {
      // Header names are lower-cased and repeats are joined: "X-A: 1" and "x-a: 2" give "x-a" =
      // "1, 2".
      soup_message_headers_foreach(
          request_headers,
          [](const char* header, const char* value, gpointer user) {
            auto* headers = static_cast<Headers*>(user);
            auto [it, inserted] = headers->emplace(lower(header), value);
            if (!inserted) it->second += std::string(", ") + value;
          },
          &call.headers);
      const char* type = soup_message_headers_get_content_type(request_headers, nullptr);
      // Only a body declared as application/octet-stream, in any letter case, is raw; anything
      // else is taken as JSON arguments.
      call.payload.raw = type && g_ascii_strcasecmp(type, "application/octet-stream") == 0;
    }

    Responder responder = make_responder(request, config.asset_origin, config.names.answer_header);
    const std::uint64_t limit = config.max_body_bytes;
    // A Blob or File body looks like any other here, and asking WebKit for
    // it ends the host (it cannot hand it over on this wire). Where the
    // extension serves the page, bodies come through it and none is read here.
    const bool body_on_extension = caller->extension_wire;
    // Whatever run_call throws becomes the call's answer instead of leaving the GLib callback.
    guarded(responder, [&] {
      run_call(*caller, std::move(call), responder,
               [request, limit, body_on_extension]() -> Result<std::vector<std::uint8_t>> {
                 if (body_on_extension) return fail(kBodyOnExtension);
                 auto body = glib::Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
                 // A request with no body stream has an empty body.
                 if (!body) return std::vector<std::uint8_t>{};
                 return read_all(body.get(), limit);
               });
    });
  }

  // Nothing may leave a GLib callback as an exception: that ends the process.
  // Whatever escapes a call (memory running out, above all) becomes its answer.
  template <class Run>
  static void guarded(const Responder& responder, Run&& run) {
    try {
      run();
    } catch (const std::bad_alloc&) {
      // Each handler answers only when nothing was answered yet, so an exception thrown after
      // respond() never produces a second answer.
      if (!responder.answered()) responder.respond(Response::failure("the call does not fit in the host's memory"));
    } catch (const std::exception& e) {
      if (!responder.answered()) responder.respond(Response::failure(std::string("the call failed: ") + e.what()));
    } catch (...) {
      if (!responder.answered()) responder.respond(Response::failure("the call failed"));
    }
  }

  // ---- the page extension's wire -------------------------------------------

  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    const char* name = webkit_user_message_get_name(message);
    // The ready message only marks the wire; from then on this view's scheme calls carry no body.
    if (g_strcmp0(name, BRIDGE_READY_MESSAGE) == 0) {
      s->extension_wire = true;
      return TRUE;
    }
    // FALSE leaves messages of other names to other handlers.
    if (g_strcmp0(name, BRIDGE_CALL_MESSAGE) != 0) return FALSE;
    s->impl->handle_message(view, message);
    return TRUE;
  }

  void handle_message(WebKitWebView* view, WebKitUserMessage* message) {
    const char* why = nullptr;
    ViewState* caller = caller_of(view, &why);
    if (!caller) return refuse_message(message, why);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // The form is checked before g_variant_get, which would fail on parameters of another type.
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(BRIDGE_CALL_FORM)))
      return refuse_message(message, "the call is not in the bridge's form");
    const char* name = nullptr;
    const char* type = nullptr;
    const char* headers_json = nullptr;
    GVariant* inline_body = nullptr;
    guint64 fd_size = 0;
    // The strings point into the message's parameters and stay valid while the message lives; the
    // inline body is a new reference, released by owned_body.
    g_variant_get(parameters, "(&s&s&s@ayt)", &name, &type, &headers_json, &inline_body, &fd_size);
    glib::Owned<GVariant, g_variant_unref> owned_body(inline_body);

    Call call;
    call.window_label = caller->label;
    call.page = caller->page;
    call.name = name;
    call.headers = extension_headers(headers_json, type);
    call.payload.raw = is_raw_type(type);

    Responder responder = make_message_responder(message);
    const std::uint64_t limit = config.max_body_bytes;
    guarded(responder, [&] {
      run_call(*caller, std::move(call), responder,
               [message, inline_body, fd_size, limit]() { return message_body(message, inline_body, fd_size, limit); });
    });
  }

  // The extra headers the page sent (a JSON object of texts), lower-cased as
  // the scheme's are, with the content type the scheme would carry.
  static Headers extension_headers(const char* json_text, const char* type) {
    Headers headers;
    // Headers that do not parse, or that are not an object, are dropped; values that are not
    // strings are skipped.
    nlohmann::json parsed = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      for (auto& [key, value] : parsed.items()) {
        if (!value.is_string()) continue;
        auto [it, inserted] = headers.emplace(lower(key), value.get<std::string>());
        if (!inserted) it->second += ", " + value.get<std::string>();
      }
    }
    // The content type is always the one the message declared, even when the page's headers named
    // another.
    headers["content-type"] = type;
    return headers;
  }

  static bool is_raw_type(std::string_view type) {
    auto end = type.find(';');
    // Example: " Application/Octet-Stream ; x=1" gives "Application/Octet-Stream" after trimming,
    // which matches.
    std::string media(type.substr(0, end));
    while (!media.empty() && g_ascii_isspace(media.back())) media.pop_back();
    while (!media.empty() && g_ascii_isspace(media.front())) media.erase(media.begin());
    return g_ascii_strcasecmp(media.c_str(), "application/octet-stream") == 0;
  }

  static Result<std::vector<std::uint8_t>> message_body(WebKitUserMessage* message, GVariant* inline_body,
                                                        guint64 fd_size, std::uint64_t limit) try {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    // Without a descriptor the body came inline in the message itself.
    if (!fds || g_unix_fd_list_get_length(fds) == 0) {
      gsize size = 0;
      const auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(inline_body, &size, 1));
      // An inline body has already arrived whole, so its size is measured here.
      if (size > limit) return fail(too_large(limit));
      return std::vector<std::uint8_t>(bytes, bytes + size);
    }
    // The size is the sender's word: checked before anything is reserved for it.
    if (fd_size > limit) return fail(too_large(limit));
    glib::Error error;
    // g_unix_fd_list_get returns a duplicate of the descriptor, which is closed here whatever
    // read_memfd returns.
    int fd = g_unix_fd_list_get(fds, 0, error.out());
    if (fd < 0) return fail(error.message("no body descriptor"));
    auto body = read_memfd(fd, fd_size);
    close(fd);
    return body;
  } catch (const std::bad_alloc&) {
    return fail(kNoMemory);
  }

  static void refuse_message(WebKitUserMessage* message, const char* why) {
    // The refusal is the call's reply, carrying the reason as its single string.
    webkit_user_message_send_reply(message, webkit_user_message_new(BRIDGE_REFUSED_MESSAGE, g_variant_new("(s)", why)));
  }

  static void reject(WebKitURISchemeRequest* request, const char* why) {
    glib::Owned<GError, g_error_free> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why));
    // The request fails with a permission-denied error that carries the reason.
    webkit_uri_scheme_request_finish_error(request, error.get());
  }

  // Example with a limit of 10: the first read asks for 11 bytes. Getting 11 fails as too large;
  // getting 10 returns those 10. Larger limits are read in pieces of 256 KiB, the last one cut to
  // end at limit + 1.
  static Result<std::vector<std::uint8_t>> read_all(GInputStream* stream, std::uint64_t limit) try {
    std::vector<std::uint8_t> out;
    constexpr gsize kChunk = 256 * 1024;
    for (;;) {
      std::size_t old = out.size();
      // One byte past the limit is read to tell a body of exactly the limit
      // from a larger one.
      if (old > limit) return fail(too_large(limit));
      // Room is made before reading; running out of memory here is answered as kNoMemory.
      out.resize(old + std::min<std::uint64_t>(kChunk, limit + 1 - old));
      const gsize want = out.size() - old;
      gsize got = 0;
      glib::Error error;
      gboolean ok = g_input_stream_read_all(stream, out.data() + old, want, &got, nullptr, error.out());
      out.resize(old + got);
      if (!ok) return fail(error.message("read failed"));
      if (out.size() > limit) return fail(too_large(limit));
      // g_input_stream_read_all returns fewer bytes than asked only at the end of the stream.
      if (got < want) return out;
    }
  } catch (const std::bad_alloc&) {
    return fail(kNoMemory);
  }

  // ---- the shell's own commands --------------------------------------------

  Response run_shell_command(ViewState& caller, const Call& call) {
    // start_dragging needs no window. The other commands look up the caller's window by its label
    // and fail when there is none.
    const std::string& name = call.name;
    if (name == "listen" || name == "unlisten") return run_subscription(caller, call);
    if (name == "start_dragging") {
      // Nothing to move when the button was already released: a plain click.
      caller.drag.arm();
      return Response::json("null");
    }
    Window* window = config.app ? config.app->get_window(caller.label) : nullptr;
    if (!window) return Response::failure("window `" + caller.label + "` not found");
    if (name == "is_focused") {
      auto focused = window->is_focused();
      if (!focused) return Response::failure(focused.error());
      return Response::json(*focused ? "true" : "false");
    }
    Status status;
    if (name == "minimize")
      status = window->minimize();
    else if (name == "toggle_maximize")
      status = window->toggle_maximize();
    else if (name == "close")
      status = window->close();
    else
      return Response::failure(not_found_refusal(name));
    if (!status) return Response::failure(status.error());
    return Response::json("null");
  }

  Response run_subscription(ViewState& caller, const Call& call) {
    const std::string& name = call.name;
    auto refuse = [&](std::string_view key, std::string_view reason) {
      return Response::failure("invalid args `" + std::string(key) + "` for command `" + name +
                               "`: " + std::string(reason));
    };
    // A raw body cannot hold the arguments, and a body that does not parse counts as not being an
    // object.
    if (call.payload.raw) return refuse("event", "expected a JSON object of arguments, got raw bytes");
    nlohmann::json args = nlohmann::json::parse(call.payload.bytes.begin(), call.payload.bytes.end(), nullptr,
                                                /*allow_exceptions=*/false);
    if (!args.is_object()) return refuse("event", "arguments must be a JSON object");
    auto event = args.find("event");
    if (event == args.end()) return refuse("event", "missing required key event");
    if (!event->is_string() || event->get_ref<const std::string&>().empty())
      return refuse("event", "invalid type: expected a non-empty string");
    const std::string& event_name = event->get_ref<const std::string&>();
    // listen returns the new id as the JSON answer; the same event may be subscribed several
    // times.
    if (name == "listen") {
      std::uint64_t id = next_listener_id++;
      caller.listeners[event_name].insert(id);
      return Response::json(std::to_string(id));
    }
    auto id = args.find("id");
    if (id == args.end()) return refuse("id", "missing required key id");
    // Unsigned integers and non-negative signed ones are accepted; negative numbers and fractions
    // are refused.
    if (!id->is_number_unsigned() && !(id->is_number_integer() && id->get<std::int64_t>() >= 0))
      return refuse("id", "invalid type: expected an unsigned 64-bit integer");
    auto it = caller.listeners.find(event_name);
    // An unknown event or id is still answered with null. An event left with no ids is removed, so
    // deliver skips it.
    if (it != caller.listeners.end()) {
      it->second.erase(id->get<std::uint64_t>());
      if (it->second.empty()) caller.listeners.erase(it);
    }
    return Response::json("null");
  }
};

BridgeTransport::BridgeTransport(BridgeConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
  // emit and emit_to compare against the thread recorded here, so the transport has to be built on
  // the main thread.
  remember_main_thread();
}

BridgeTransport::~BridgeTransport() = default;

// The scheme is registered as secure and CORS-enabled. The page extension is set up only when a
// page transport name and an extension folder are both configured; any failure is printed and
// calls then use the scheme alone.
void BridgeTransport::register_scheme(WebKitWebContext* context) {
  const char* scheme = impl_->config.names.scheme.c_str();
  webkit_web_context_register_uri_scheme(context, scheme, &Impl::on_request, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  const BridgeConfig& config = impl_->config;
  if (config.names.page_transport.empty() || config.extension_folder.empty()) return;
  auto not_used = [](const std::string& why) {
    std::fprintf(stderr, "bridge: the page extension is not used (%s); calls travel on the scheme only\n", why.c_str());
  };
  if (auto usable = check_extension_folder(config.extension_folder); !usable) return not_used(usable.error());
  // WebKit opens the folder by its path for every new web process: it gets a
  // copy nobody else can reach, so what it loads later is what was checked now.
  const std::string parent =
      config.extension_copy_parent.empty() ? std::string(g_get_user_runtime_dir()) : config.extension_copy_parent;
  auto copy = PrivateExtensionFolder::copy(config.extension_folder, parent, config.extension_copy_prefix);
  if (!copy) return not_used(copy.error());
  impl_->extension_copy = std::move(*copy);
  const std::string loaded = impl_->extension_copy->path().string();
  webkit_web_context_set_web_extensions_directory(context, loaded.c_str());
  // Each web process's extension receives the asset origin and the page transport name.
  webkit_web_context_set_web_extensions_initialization_user_data(
      context,
      g_variant_new(BRIDGE_EXTENSION_DATA_FORM, config.asset_origin.c_str(), config.names.page_transport.c_str()));
  // Inside WebKit's sandbox the web process sees only the folders it is given.
  if (webkit_web_context_get_sandbox_enabled(context))
    webkit_web_context_add_path_to_sandbox(context, loaded.c_str(), /*read_only=*/TRUE);
}

void BridgeTransport::attach_view(WebKitWebView* view, std::string label) { impl_->attach(view, std::move(label)); }

void BridgeTransport::detach_view(WebKitWebView* view) { impl_->detach(view); }

Status BridgeTransport::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!on_main_thread()) {
    std::string name(event);
    // Off the main thread the name and payload are copied into the posted task, and the Status
    // returned is the posting's, not the delivery's.
    return post_to_main([this, name, payload] { (void)impl_->deliver(std::nullopt, name, payload); });
  }
  return impl_->deliver(std::nullopt, event, payload);
}

Status BridgeTransport::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload,
                                std::function<void()> delivered) {
  if (!on_main_thread()) {
    std::string l(label), name(event);
    return post_to_main([this, l, name, payload, delivered] { (void)impl_->deliver(l, name, payload, delivered); });
  }
  return impl_->deliver(label, event, payload, std::move(delivered));
}

bool BridgeTransport::arm_drag(WebKitWebView* view) {
  auto it = impl_->views.find(view);
  // False for a view that is not attached or when the arm is refused.
  return it != impl_->views.end() && it->second->drag.arm();
}

void BridgeTransport::window_focus_changed(std::string_view label, bool focused) {
  impl_->focus_changed(label, focused);
}

std::uint64_t BridgeTransport::page_of(WebKitWebView* view) const {
  auto it = impl_->views.find(view);
  // A view that is not attached reads 0, the same as a view without a page.
  return it == impl_->views.end() ? 0 : it->second->page;
}

const BridgeConfig& BridgeTransport::config() const { return impl_->config; }

}  // namespace shell
