#pragma once
// The page-to-host transport: pages of the asset origin call
//   fetch("<bridge scheme>://<host>/<command>", { method: "POST", body, headers })
// with the arguments as JSON text (Content-Type application/json) or raw bytes
// (application/octet-stream). The transport checks that the request comes from
// one of our views, whose main frame is on the asset origin, with an Origin
// header equal to the asset origin; then checks the permission table for the
// calling window's label; then runs the shell's own commands (window
// operations, event subscription) itself and hands every other call to the
// dispatcher. Each request gets exactly one answer.
//
// Answer on the wire: status 200 and the answer header (BridgeNames) set to
//   json  - the body is JSON text,
//   raw   - the body is the raw bytes,
//   error - the body is the error text (UTF-8).
// Every answer carries Access-Control-Allow-Origin = asset origin and exposes
// the answer header.
//
// The second wire: the page extension (page_extension.c) gives main frames of
// the asset origin `window.<page transport>.call(command, contentType,
// headers, body)`; its calls arrive as user messages of the calling view and
// meet the same checks (an attached view whose main frame is on the asset
// origin; no Origin header exists there, the extension only speaks for such
// frames), the same permission table, shell commands and dispatcher, and get
// the same answers and refusal texts. A call refused before the permission
// check rejects on the page on both wires. A call the dispatcher drops
// unanswered gets the error "the command ended without an answer" on both.
// Once the extension has announced itself for a view's web process, the
// scheme reads no call body from that view (a Blob or File body there cannot
// be read without ending the host): a granted call on the scheme is answered
// with an error and the calls go on being answered. Without the extension
// the scheme is the only wire and reads every body.
//
// The shell's own commands (granted through the same permission table):
//   close, minimize, toggle_maximize, is_focused  - on the calling window
//                                                   (Application::get_window)
//   start_dragging  - arms a window move; it begins on the first pointer
//                     motion while the primary button of the press is held
//   listen {"event": text} -> id;  unlisten {"event": text, "id": id} -> null
//
// Events to pages: the page module installs `window.<page receiver>.receive(
// event, payload)`; the transport calls it with evaluate_javascript for views
// whose URI is on the asset origin and that listen to the event. A view's
// subscriptions end when it starts loading a new document.
//
// Everything here runs on the GTK main thread unless said otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "shell/bridge.h"
#include "shell/result.h"

namespace shell {

class Application;

// A page hands a body over as one buffer, and a page's buffer holds at most
// 4 GiB: the largest legitimate body (a whole downloaded file to store or to
// copy) fits, and no announcement can make the host reserve more.
inline constexpr std::uint64_t kMaxBridgeBodyBytes = std::uint64_t{4} << 30;

struct BridgeConfig {
  std::string asset_origin;  // scheme://host, no trailing slash
  BridgeNames names;
  PermissionTable permissions;
  Dispatcher dispatcher;
  // The application handed to the dispatcher and used for window operations
  // (get_window(label)->minimize() etc.). Must outlive the transport.
  Application* app = nullptr;
  // The folder holding the page extension (see extension_folder.h); with
  // names.page_transport set, register_scheme hands it to the context.
  // Empty: the scheme is the only wire. WebKit is given a private copy of it
  // (PrivateExtensionFolder), made in `extension_copy_parent` (empty: the
  // user's runtime folder) under a name starting with `extension_copy_prefix`
  // and removed with the transport; when no safe copy can be made the scheme
  // is the only wire.
  std::string extension_folder;
  std::string extension_copy_parent;
  std::string extension_copy_prefix = "web-extensions-";
  // A page of the window with `label` has ended (see Call::page): another
  // document was committed in its view, or its web process ended.
  std::function<void(const std::string& label, std::uint64_t page)> page_gone;
  // The largest call body taken, on either wire; a larger one is answered
  // with an error before it is read, and the host keeps running.
  std::uint64_t max_body_bytes = kMaxBridgeBodyBytes;
};

class BridgeTransport {
 public:
  explicit BridgeTransport(BridgeConfig config);
  ~BridgeTransport();
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // Registers the bridge's scheme (secure, CORS-enabled) on the context, and
  // the page extension when the config names it, its folder passes
  // check_extension_folder and its private copy could be made (otherwise the
  // scheme is the only wire; why goes to standard error). Call once per
  // context, before any view of it loads a page.
  void register_scheme(WebKitWebContext* context);

  // Marks `view` as one of ours, hosted by the window with `label`. Only
  // attached views can call. Call once the view is inside its GtkWindow (the
  // transport follows the toplevel's focus and pointer for the window
  // operations). The transport holds no reference; it forgets the view when
  // the view is destroyed, or on detach_view.
  void attach_view(WebKitWebView* view, std::string label);
  void detach_view(WebKitWebView* view);

  // Sends an event with a JSON payload to every attached view that listens to
  // it (Application::emit calls this).
  Status emit(std::string_view event, const nlohmann::ordered_json& payload);
  // Sends an event to the views of one window only.
  // `delivered`, when given, runs on the main thread once every view it went
  // to has run the page's receiver (or at once when none listens).
  Status emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload,
                 std::function<void()> delivered = {});

  // The window with `label` gained (true) or lost (false) the focus. The
  // transport already follows the toplevel's is-active state of attached views
  // and calls this itself; exposed for shells that track focus another way.
  void window_focus_changed(std::string_view label, bool focused);

  // Arms a move of the window holding `view` from the primary button's press
  // that is still held: it begins on the next motion (the `start_dragging`
  // command does the same). False when no press is held.
  bool arm_drag(WebKitWebView* view);

  // The page `view` shows now (Call::page); 0 before its first document.
  std::uint64_t page_of(WebKitWebView* view) const;

  const BridgeConfig& config() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The refusal texts, shared with the dispatcher's tests.
std::string not_allowed_refusal(std::string_view command);
std::string not_found_refusal(std::string_view command);

}  // namespace shell
