#pragma once
// The page-to-host call as the shell hands it to the application's dispatcher,
// after the origin and permission checks, and the one answer it gets back.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class Application;

// The names the page-to-host bridge goes by. Pages call
//   fetch("<scheme>://<asset host>/<command>", {method: "POST", ...})
// and read how to take the answer from the header `answer_header`; events
// reach a page through `window.<page_receiver>.receive(event, payload)`.
struct BridgeNames {
  std::string scheme;
  std::string answer_header;  // lower case
  std::string page_receiver;  // a JavaScript identifier
  // Sent to a window's own page when the window gains or loses the focus,
  // with payload {"focused": true|false}. Empty: not sent.
  std::string focus_event;
  // The page global the shell's page extension gives the asset origin's main
  // frames: `window.<page_transport>.call(command, contentType, headers,
  // body)`, a second wire for the same calls (faster for large bodies and
  // answers). Empty: no extension, calls travel on the scheme only.
  std::string page_transport;
};

// Request header names are lower case.
using Headers = std::map<std::string, std::string>;

struct CallPayload {
  bool raw = false;  // true: `bytes` is a raw body; false: `bytes` is JSON text
  std::vector<std::uint8_t> bytes;
};

struct Call {
  std::string window_label;
  std::string name;
  CallPayload payload;
  Headers headers;
  // The calling page: a number minted each time a window commits a new
  // document, never reused within a run (WindowEventKind::PageGone names it
  // when that page ends). 0 when the caller is not a page of a window.
  std::uint64_t page = 0;
};

struct Response {
  enum class Kind { Json, Raw, Error };
  Kind kind = Kind::Json;
  std::string json_text = "null";   // for Json
  std::vector<std::uint8_t> bytes;  // for Raw
  std::string error;                // for Error

  static Response json(std::string text) {
    Response r;
    r.kind = Kind::Json;
    r.json_text = std::move(text);
    return r;
  }
  static Response raw(std::vector<std::uint8_t> b) {
    Response r;
    r.kind = Kind::Raw;
    r.bytes = std::move(b);
    return r;
  }
  static Response failure(std::string text) {
    Response r;
    r.kind = Kind::Error;
    r.error = std::move(text);
    return r;
  }
};

// Answers one call exactly once; copies share the slot, and answers after the
// first are ignored. Safe to call from any thread.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Response)> send);
  void respond(Response response) const;
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// Returns true when it took the call (and will answer it), false when the name
// is not one of its commands.
using Dispatcher = std::function<bool(Application& app, Call& call, Responder responder)>;

// Which window label may call which command.
using PermissionTable = std::map<std::string, std::vector<std::string>>;
bool is_granted(const PermissionTable& table, const std::string& label, const std::string& command);

}  // namespace shell
