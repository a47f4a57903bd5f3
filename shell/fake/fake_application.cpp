/*
 * In-memory fakes of the window, clipboard, opener, save dialog, data protection and application
 * interfaces; each keeps its state and a record of requests in public fields that tests set and
 * read. Window operations pass through FAKE_OP, which logs the operation name and then fails
 * before any state change when `fail` has an entry for it. Asynchronous requests (reveal, save
 * dialog, tracked emits, posted tasks) either answer at once or park their callback until the test
 * runs it, through deliver_all, drain_posted or the held vectors.
 */
#include "fake_application.h"

namespace shell::fake {

namespace {
// Only the presence of an entry for `op` decides failure; its text becomes the error message.
Status maybe_fail(const std::map<std::string, std::string>& fail, const std::string& op) {
  auto it = fail.find(op);
  if (it != fail.end()) return shell::fail(it->second);
  return {};
}
}  // namespace

FakeWindow::FakeWindow(WindowAttributes a) : attributes(std::move(a)) {
  visible = attributes.visible;
  // Focus needs all three flags, so a window created hidden with `focused` set starts unfocused.
  focused = attributes.visible && attributes.focused && attributes.focusable;
  // The requested size is copied as is into the size inner_size reports; no monitor scale is
  // applied.
  size = {static_cast<std::uint32_t>(attributes.size.width), static_cast<std::uint32_t>(attributes.size.height)};
}

// The name is logged before the failure check, so failed calls still appear in `calls`; `body`
// runs only when no failure is injected and must return itself.
#define FAKE_OP(op, body)                                                   \
  calls.push_back(op);                                                      \
  if (auto s = maybe_fail(fail, op); !s) return std::unexpected(s.error()); \
  body

Status FakeWindow::show() { FAKE_OP("show", visible = true; return {};) }
// Hiding also drops focus, as minimizing does; neither show nor unminimize gives focus back.
Status FakeWindow::hide() { FAKE_OP("hide", visible = false; focused = false; return {};) }
Result<bool> FakeWindow::is_visible() { FAKE_OP("is_visible", return visible;) }
Result<bool> FakeWindow::is_minimized() { FAKE_OP("is_minimized", return minimized;) }
Status FakeWindow::minimize() { FAKE_OP("minimize", minimized = true; focused = false; return {};) }
Status FakeWindow::unminimize() { FAKE_OP("unminimize", minimized = false; return {};) }
Status FakeWindow::toggle_maximize() { FAKE_OP("toggle_maximize", maximized = !maximized; return {};) }
// On a non-focusable window this succeeds without focusing it.
Status FakeWindow::set_focus() { FAKE_OP("set_focus", if (attributes.focusable) focused = true; return {};) }
Result<bool> FakeWindow::is_focused() { FAKE_OP("is_focused", return focused;) }
Status FakeWindow::close() {
  // With no hook set, the close is never prevented. destroy() goes through FAKE_OP as well, so a
  // completed close logs "close" then "destroy", and an injected "destroy" failure makes close
  // fail.
  FAKE_OP("close", bool prevented = on_close_requested ? on_close_requested() : false; if (!prevented) return destroy();
          return {};)
}
Status FakeWindow::destroy() {
  // The window stays in `windows` but get_window and fake_window stop finding it; on_destroyed
  // runs after the flags are set.
  FAKE_OP("destroy", destroyed = true; visible = false; if (on_destroyed) on_destroyed(); return {};)
}
Status FakeWindow::start_dragging() { FAKE_OP("start_dragging", return {};) }
Status FakeWindow::set_size(PhysicalSize s) { FAKE_OP("set_size", size = s; return {};) }
Status FakeWindow::set_position(PhysicalPosition p) { FAKE_OP("set_position", position = p; return {};) }
Result<PhysicalSize> FakeWindow::inner_size() { FAKE_OP("inner_size", return size;) }
Result<PhysicalPosition> FakeWindow::outer_position() { FAKE_OP("outer_position", return position;) }
// Without a monitor the scale factor is 1.0.
Result<double> FakeWindow::scale_factor() { FAKE_OP("scale_factor", return monitor ? monitor->scale_factor : 1.0;) }
Result<std::optional<MonitorInfo>> FakeWindow::current_monitor() { FAKE_OP("current_monitor", return monitor;) }
Status FakeWindow::set_drawn_areas(std::vector<LogicalRect> areas, double corner_radius) {
  FAKE_OP("set_drawn_areas", drawn_areas = std::move(areas); drawn_corner_radius = corner_radius; return {};)
}
#undef FAKE_OP

// `opened` counts successful opens only.
Status FakeClipboard::open() {
  if (fail_open) return fail(*fail_open);
  ++opened;
  return {};
}
// Never fails and ignores the injected failures.
Result<ClipboardFormats> FakeClipboard::formats() { return ClipboardFormats{text.has_value(), !files.empty()}; }
Result<std::string> FakeClipboard::read_text() {
  if (fail_read) return fail(*fail_read);
  // fail_read is checked first, so it wins over an empty clipboard.
  if (!text) return fail("no text on the clipboard");
  return *text;
}
Result<std::vector<std::filesystem::path>> FakeClipboard::read_files() {
  if (fail_read) return fail(*fail_read);
  return files;
}
// Writing text clears the files and writing files clears the text, so after a write only one
// format is present.
Status FakeClipboard::write_text(std::string_view t) {
  if (fail_write) return fail(*fail_write);
  text = std::string(t);
  files.clear();
  return {};
}
Status FakeClipboard::write_files(const std::vector<std::filesystem::path>& f) {
  if (fail_write) return fail(*fail_write);
  files = f;
  text.reset();
  return {};
}

Status FakeOpener::open_path(const std::filesystem::path& p) {
  if (fail_open) return fail(*fail_open);
  opened.push_back(p);
  return {};
}
// The path is recorded even when the call is held; fail_reveal only shapes the immediate answer,
// and held callbacks get whatever status the test passes.
void FakeOpener::reveal_path(const std::filesystem::path& p, std::function<void(Status)> done) {
  revealed.push_back(p);
  if (hold_reveal) {
    held_reveals.push_back(std::move(done));
    return;
  }
  done(fail_reveal ? fail(*fail_reveal) : Status{});
}

// `answer` is not consumed, so every unheld ask gets the same answer; the options are recorded
// even when held.
void FakeSaveDialog::ask(const SaveDialogOptions& options,
                         std::function<void(Result<std::optional<std::filesystem::path>>)> done) {
  asked.push_back(options);
  if (hold_open) {
    open_dialogs.push_back(std::move(done));
    return;
  }
  done(answer);
}

// Output is 'F','K', the key byte, then each input byte XOR the key; with the default key 0x5a,
// input {0x01} seals to {'F','K',0x5a,0x5b}.
ProtectionResult<std::vector<std::uint8_t>> FakeDataProtection::protect(std::span<const std::uint8_t> plain) {
  if (fail_protect) return std::unexpected(ProtectionError{fail_kind, *fail_protect});
  std::vector<std::uint8_t> out{'F', 'K', key_};
  for (auto b : plain) out.push_back(static_cast<std::uint8_t>(b ^ key_));
  return out;
}
// The marker check comes first (NotProtected), then the key byte (Foreign); data sealed by an
// instance with another key opens as Foreign rather than as wrong bytes.
ProtectionResult<std::vector<std::uint8_t>> FakeDataProtection::unprotect(std::span<const std::uint8_t> sealed) {
  if (fail_unprotect) return std::unexpected(ProtectionError{fail_kind, *fail_unprotect});
  if (sealed.size() < 2 || sealed[0] != 'F' || sealed[1] != 'K')
    return std::unexpected(ProtectionError{ProtectionError::Kind::NotProtected, "not protected data"});
  // Exactly "FK" with no key byte is reported as Foreign.
  if (sealed.size() < 3 || sealed[2] != key_)
    return std::unexpected(ProtectionError{ProtectionError::Kind::Foreign, "the data is not protected for this user"});
  std::vector<std::uint8_t> out;
  for (std::size_t i = 3; i < sealed.size(); ++i) out.push_back(static_cast<std::uint8_t>(sealed[i] ^ key_));
  return out;
}

// Holds a reference to the application's trays_shown, so shown() follows later changes to that
// flag; the application owns each tray in tray_icons_.
class FakeApplication::FakeTray final : public TrayIcon {
 public:
  FakeTray(std::string id, const bool& shown) : id_(std::move(id)), shown_(shown) {}
  const std::string& id() const override { return id_; }
  bool shown() const override { return shown_; }

 private:
  std::string id_;
  const bool& shown_;
};

// The constructing thread counts as the main thread for is_main_thread and run_on_main_thread.
FakeApplication::FakeApplication() : main_thread_(std::this_thread::get_id()) {}
FakeApplication::~FakeApplication() = default;

Window* FakeApplication::get_window(std::string_view label) { return fake_window(label); }

FakeWindow* FakeApplication::fake_window(std::string_view label) {
  auto it = windows.find(std::string(label));
  if (it == windows.end() || it->second->destroyed) return nullptr;
  return it->second.get();
}

// A second window with the same label replaces the first, and the earlier FakeWindow object is
// destroyed.
Result<Window*> FakeApplication::create_window(const WindowAttributes& attributes) {
  if (fail_create_window) return fail(*fail_create_window);
  auto w = std::make_unique<FakeWindow>(attributes);
  auto* raw = w.get();
  windows[attributes.label] = std::move(w);
  return raw;
}

Result<std::optional<MonitorInfo>> FakeApplication::primary_monitor() {
  if (fail_primary) return fail(*fail_primary);
  return primary;
}

// fail_emit covers emit, emit_to and emit_to_tracked alike; a failed emit records no event.
Status FakeApplication::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (fail_emit) return fail(*fail_emit);
  events.push_back({std::string(event), payload});
  return {};
}

Status FakeApplication::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  if (fail_emit) return fail(*fail_emit);
  events.push_back({std::string(event), payload, std::string(label)});
  return {};
}

// The delivery callback is run or held even when the emit itself failed.
Status FakeApplication::emit_to_tracked(std::string_view label, std::string_view event,
                                        const nlohmann::ordered_json& payload, std::function<void()> delivered) {
  Status sent = emit_to(label, event, payload);
  if (!delivered) return sent;
  if (hold_deliveries)
    undelivered.push_back(std::move(delivered));
  else
    delivered();
  return sent;
}

// The list is moved out first, so callbacks that queue new deliveries land in the fresh list and
// are not run in this pass.
void FakeApplication::deliver_all() {
  auto waiting = std::move(undelivered);
  undelivered.clear();
  for (auto& delivered : waiting) delivered();
}

// The FakePeer is shared with `peers`, so a test can inspect it and drive events after the
// connection is gone.
Result<std::unique_ptr<PeerConnection>> FakeApplication::create_peer_connection(PeerObserver& observer) {
  if (fail_peer) return fail(*fail_peer);
  auto peer = std::make_shared<FakePeer>();
  peers.push_back(peer);
  return std::unique_ptr<PeerConnection>(std::make_unique<FakePeerConnection>(peer, observer));
}

// On the main thread the task runs inline before returning; from another thread it is queued under
// the mutex for drain_posted. fail_post stops both paths.
Status FakeApplication::run_on_main_thread(std::function<void()> task) {
  if (fail_post) return fail(*fail_post);
  if (is_main_thread()) {
    task();
    return {};
  }
  std::lock_guard lock(posted_mutex_);
  posted_.push_back(std::move(task));
  return {};
}

bool FakeApplication::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Only the first exit code is kept.
void FakeApplication::exit(int code) {
  if (!exit_code) exit_code = code;
}

// Never fails; duplicate ids are all kept, and tray_icon returns the first match.
Result<TrayIcon*> FakeApplication::create_tray_icon(TrayIconSpec spec) {
  auto tray = std::make_unique<FakeTray>(spec.id, trays_shown);
  auto* raw = tray.get();
  trays.push_back(std::move(spec));
  tray_icons_.push_back(std::move(tray));
  return raw;
}

TrayIcon* FakeApplication::tray_icon(std::string_view id) {
  for (auto& t : tray_icons_)
    if (t->id() == id) return t.get();
  return nullptr;
}

Result<std::filesystem::path> FakeApplication::app_data_dir() {
  if (!data_dir) return fail("application data directory unavailable");
  return *data_dir;
}

Result<std::filesystem::path> FakeApplication::app_cache_dir() {
  if (!cache_dir) return fail("application cache directory unavailable");
  return *cache_dir;
}

// Each task is popped under the lock and run outside it, so tasks may post more; the loop ends
// only when the queue is empty, including tasks queued while draining.
void FakeApplication::drain_posted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(posted_mutex_);
      if (posted_.empty()) return;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
  }
}

}  // namespace shell::fake
