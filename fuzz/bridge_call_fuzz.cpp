// A page's call as the bridge hands it on: command name, window label, JSON
// text or raw body, and headers, through the permission check and the real
// command table bound against a fake application set up like the program
// (its files in a private temporary folder).
//
// Input: byte 0 picks the name (a declared command, or the literal field),
// byte 1 the window label (main, popup or the literal field), byte 2 bit 0
// marks a raw body; then the fields name, label and headers ("name: value"
// lines), each ended by 0xFF, and the body to the end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/commands.h"
#include "app/setup.h"
#include "bridge/invoke_handler.h"
#include "bridge/workers.h"
#include "clipboard/attachment_handles.h"
#include "common/window_labels.h"
#include "shell/fake/fake_application.h"

using namespace vemora;

namespace {

struct World {
  std::filesystem::path dir;
  shell::fake::FakeApplication app;
  CommandRegistry commands = application_commands();
  shell::PermissionTable grants = commands.grants();

  World() {
    char pattern[] = "/tmp/vemora-bridge-fuzz.XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    dir = pattern;
    app.data_dir = dir / "data";
    app.cache_dir = dir / "cache";
    app.icon = shell::Icon{1, 1, {0, 0, 0, 255}};
    app.state().manage(std::make_shared<AttachmentHandles>());
    app.state().manage(std::make_shared<Workers>());
    if (!setup_app(app)) std::abort();
  }
  ~World() {
    if (auto workers = app.state().get<Workers>()) workers->close();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

World& world() {
  static World w;
  return w;
}

// The next field up to 0xFF (or the end).
std::string field(const std::uint8_t*& data, const std::uint8_t* end) {
  const std::uint8_t* stop = data;
  while (stop < end && *stop != 0xFF) ++stop;
  std::string out(reinterpret_cast<const char*>(data), stop - data);
  data = stop < end ? stop + 1 : stop;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  World& w = world();
  const std::uint8_t* end = data + size;
  const std::uint8_t name_pick = data[0], label_pick = data[1], flags = data[2];
  data += 3;
  std::string literal_name = field(data, end), literal_label = field(data, end), header_text = field(data, end);

  shell::Call call;
  auto declared = w.commands.all();
  call.name = name_pick < declared.size() ? declared[name_pick].name : literal_name;
  call.window_label = label_pick % 3 == 0   ? std::string(kMainWindow)
                      : label_pick % 3 == 1 ? std::string(kPopupWindow)
                                            : literal_label;
  call.payload.raw = (flags & 1) != 0;
  call.payload.bytes.assign(data, end);
  for (std::size_t start = 0; start < header_text.size();) {
    std::size_t stop = header_text.find('\n', start);
    if (stop == std::string::npos) stop = header_text.size();
    std::string line = header_text.substr(start, stop - start);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      call.headers[line.substr(0, colon)] = value;
    }
    start = stop + 1;
  }
  if (!shell::is_granted(w.grants, call.window_label, call.name)) return 0;

  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<shell::Response> response;
  };
  auto slot = std::make_shared<Slot>();
  shell::Responder responder([slot](shell::Response r) {
    std::lock_guard lock(slot->mutex);
    slot->response = std::move(r);
    slot->done.notify_all();
  });
  const bool handled = invoke_handler(w.commands, w.app, call, responder);
  if (!handled) return 0;
  // Worker bodies answer from their thread; what they post to the main thread runs here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    w.app.drain_posted();
    std::unique_lock lock(slot->mutex);
    if (slot->done.wait_for(lock, std::chrono::milliseconds(1), [&] { return slot->response.has_value(); })) break;
    if (std::chrono::steady_clock::now() > deadline) std::abort();  // a call that never answers
  }
  const shell::Response& r = *slot->response;
  if (r.kind == shell::Response::Kind::Error && r.error.empty()) std::abort();  // every refusal says why
  if (r.kind == shell::Response::Kind::Json) {
    auto parsed = nlohmann::json::parse(r.json_text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) std::abort();  // an answer the page cannot read
  }
  return 0;
}
