// The ways bytes can travel between the host and the page, side by side in one
// run, for answers of 64 KiB, 1 MiB and 16 MiB:
//
//   scheme          the real bridge (BridgeTransport, every check, a command
//                   answering raw bytes)
//   bridge ext      the real bridge on its second wire, the shell's page
//                   extension (shell/transport/page_extension.c): every
//                   check, the same command, bodies from 64 KiB in a memfd
//   scheme x4       the real bridge, the answer asked for as 4 ranges at once
//   bare gbytes     a bare scheme handler: memory stream over one GBytes, no
//                   copy, no checks (what the scheme can do at best); it also
//                   records the read sizes WebKit asks the stream for
//   bare pipe       a bare scheme handler answering from a pipe a thread fills
//   http            a plain loopback HTTP server, no checks: the yardstick
//   http checked    a loopback listener as the bridge would need it: Host,
//                   Origin = asset origin, per-launch secret header, CORS only
//                   for the asset origin
//   ext variant     a web-process extension (bench/bridge_bench/page_extension.c):
//                   user messages between the page's web process and its view,
//                   the bytes inside the reply
//   ext memfd       the same, the reply carrying a memfd the extension reads
//                   into the ArrayBuffer
//
// and the other way (page to host) through the bridge, both HTTP servers and
// the extension. The page checks every answer (size, and one byte per 4 KiB
// page, so each transport's pages are touched). Small-command round trip
// through the bridge as before. Prints every run and the median with the
// spread (min-max) in MiB/s.
//
//   cmake --build build --target bench_bridge bench_bridge_extension
//   RUNS=5 bash scripts/with-session.sh ./build/bench/bench_bridge
//   BENCH_SANDBOX=1 ...  the same with the web process in WebKit's sandbox
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gio/gunixinputstream.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "bridge/binding.h"
#include "bridge/invoke_handler.h"
#include "bridge_bench/loopback_http.h"
#include "shell/fake/fake_application.h"
#include "transport/bridge_transport.h"

namespace {

constexpr const char* kAssetOrigin = "vemora://app";
constexpr std::size_t kLargest = 16 * 1024 * 1024;
constexpr std::size_t kPerCell = 32 * 1024 * 1024;  // bytes moved per transport and size
constexpr int kSmallCalls = 500;
const std::vector<std::size_t> kSizes = {64 * 1024, 1024 * 1024, kLargest};

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
window.call = async (name, body, type) => {
  const r = await fetch("vemora-ipc://app/" + name,
    { method: "POST", headers: { "Content-Type": type || "application/json" }, body: body || "{}" });
  const kind = r.headers.get("x-vemora-answer");
  if (kind === "error") throw new Error(await r.text());
  return kind === "raw" ? r.arrayBuffer() : r.json();
};
// The same calls on the bridge's second wire, the shell's page extension.
window.callExt = async (name, body, type) => {
  const a = await window.__vemoraBridge.call(name, type || "application/json", {}, body || "{}");
  if (a.kind === "error") throw new Error(a.text);
  return a.kind === "raw" ? a.bytes : JSON.parse(a.text);
};
window.check = (buffer, size) => {
  if (!(buffer instanceof ArrayBuffer)) throw new Error("not an ArrayBuffer: " + buffer);
  if (buffer.byteLength !== size) throw new Error("got " + buffer.byteLength + " bytes of " + size);
  const b = new Uint8Array(buffer);
  for (let i = 0; i < size; i += 4096) if (b[i] !== ((i * 13) & 255)) throw new Error("wrong byte at " + i);
  if (b[size - 1] !== (((size - 1) * 13) & 255)) throw new Error("wrong last byte");
};
const getBytes = async (url, init) => {
  const r = await fetch(url, Object.assign({ cache: "no-store" }, init));
  if (!r.ok) throw new Error(url + ": " + r.status);
  return r.arrayBuffer();
};
window.viaExtension = (kind, n) => new Promise((done) => window.__benchExtension.read(kind, n, done));
const toExtension = (kind, buffer) => new Promise((done) => window.__benchExtension.write(kind, buffer, done));
window.down = {
  "scheme": (n) => call("read_benchmark_bytes", JSON.stringify({ size: n })),
  "bridge ext": (n) => callExt("read_benchmark_bytes", JSON.stringify({ size: n })),
  "scheme x4": (n) => Promise.all([0, 1, 2, 3].map(() => call("read_benchmark_bytes", JSON.stringify({ size: n / 4 })))),
  "bare gbytes": (n) => getBytes("bench-raw://app/gbytes/" + n),
  "bare pipe": (n) => getBytes("bench-raw://app/pipe/" + n),
  "http": (n) => getBytes(window.plainBase + "/bytes/" + n),
  "http checked": (n) => getBytes(window.checkedBase + "/bytes/" + n, { headers: { "x-bridge-secret": window.secret } }),
  "ext variant": (n) => viaExtension("variant", n),
  "ext memfd": (n) => viaExtension("memfd", n),
};
const sent = async (r) => { if (!r.ok) throw new Error("status " + r.status); return Number(await r.text()); };
window.up = {
  "scheme": (b) => call("write_benchmark_bytes", b, "application/octet-stream"),
  "bridge ext": (b) => callExt("write_benchmark_bytes", b, "application/octet-stream"),
  "http": async (b) => sent(await fetch(window.plainBase + "/sink", { method: "POST", body: b })),
  "http checked": async (b) => sent(await fetch(window.checkedBase + "/sink",
    { method: "POST", body: b, headers: { "x-bridge-secret": window.secret } })),
  "ext variant": (b) => toExtension("variant", b),
  "ext memfd": (b) => toExtension("memfd", b),
};
window.measureDown = async (name, size, count) => {
  const get = window.down[name];
  const take = (answer) => {
    const parts = Array.isArray(answer) ? answer : [answer];
    for (const p of parts) check(p, size / parts.length);
  };
  take(await get(size));
  const t0 = performance.now();
  for (let i = 0; i < count; i++) take(await get(size));
  return size * count / ((performance.now() - t0) / 1000) / 1048576;
};
window.measureUp = async (name, size, count) => {
  const send = window.up[name];
  const source = new Uint8Array(size);
  for (let i = 0; i < size; i++) source[i] = (i * 13) & 255;
  const once = async () => {
    const b = source.slice().buffer;  // a fresh buffer per call, as a page reading a file has
    const n = await send(b);
    if (n !== size) throw new Error("the host saw " + n + " bytes of " + size);
  };
  await once();
  let busy = 0;
  for (let i = 0; i < count; i++) {
    const t0 = performance.now();
    await once();
    busy += performance.now() - t0;
  }
  return size * count / (busy / 1000) / 1048576;
};
</script></head><body></body></html>)HTML";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

// ---- a memory stream that records the read sizes it is asked for ---------

struct ReadLog {
  std::size_t reads = 0;
  std::size_t largest = 0;
};
ReadLog read_log;

using RecordingStream = GMemoryInputStream;
using RecordingStreamClass = GMemoryInputStreamClass;
G_DEFINE_TYPE(RecordingStream, recording_stream, G_TYPE_MEMORY_INPUT_STREAM)

gssize (*parent_read)(GInputStream*, void*, gsize, GCancellable*, GError**);
void (*parent_read_async)(GInputStream*, void*, gsize, int, GCancellable*, GAsyncReadyCallback, gpointer);

void recording_stream_init(RecordingStream*) {}
void recording_stream_class_init(RecordingStreamClass* klass) {
  auto* input = G_INPUT_STREAM_CLASS(klass);
  parent_read = input->read_fn;
  parent_read_async = input->read_async;
  input->read_fn = [](GInputStream* s, void* buffer, gsize count, GCancellable* c, GError** e) {
    ++read_log.reads;
    read_log.largest = std::max<std::size_t>(read_log.largest, count);
    return parent_read(s, buffer, count, c, e);
  };
  input->read_async = [](GInputStream* s, void* buffer, gsize count, int priority, GCancellable* c,
                         GAsyncReadyCallback callback, gpointer data) {
    ++read_log.reads;
    read_log.largest = std::max<std::size_t>(read_log.largest, count);
    parent_read_async(s, buffer, count, priority, c, callback, data);
  };
}

// ---- the bare scheme: no checks, the bytes as cheaply as the API allows ----

GBytes* all_bytes = nullptr;  // the pattern, kLargest bytes

std::size_t size_in_path(const char* path, const char* prefix) {
  return std::min<std::size_t>(kLargest, std::strtoull(path + std::strlen(prefix), nullptr, 10));
}

void finish_bare(WebKitURISchemeRequest* request, GInputStream* stream, std::size_t size) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAssetOrigin);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_bare(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (g_str_has_prefix(path, "/gbytes/")) {
    std::size_t size = size_in_path(path, "/gbytes/");
    GBytes* part = g_bytes_new_from_bytes(all_bytes, 0, size);
    GInputStream* stream = G_INPUT_STREAM(g_object_new(recording_stream_get_type(), nullptr));
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), part);
    g_bytes_unref(part);
    return finish_bare(request, stream, size);
  }
  std::size_t size = size_in_path(path, "/pipe/");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024);
  std::thread([fd = fds[1], size] {
    const auto* data = static_cast<const char*>(g_bytes_get_data(all_bytes, nullptr));
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  }).detach();
  finish_bare(request, g_unix_input_stream_new(fds[0], TRUE), size);
}

// ---- the extension's host side ------------------------------------------

struct ExtensionHost {
  WebKitWebView* ours = nullptr;
  const std::vector<std::uint8_t>* pattern = nullptr;
};

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto* host = static_cast<ExtensionHost*>(data);
  std::string name = webkit_user_message_get_name(message);
  const char* uri = webkit_web_view_get_uri(view);
  // The same view and page checks the bridge makes; the extension offers its
  // functions only to the asset origin's main frame.
  if (view != host->ours || !uri || !g_str_has_prefix(uri, "vemora://app/")) return FALSE;
  GVariant* body = webkit_user_message_get_parameters(message);
  WebKitUserMessage* reply = nullptr;
  if (name == "read-variant" || name == "read-memfd") {
    std::size_t size = std::min<std::size_t>(kLargest, body ? g_variant_get_uint64(body) : 0);
    if (name == "read-variant") {
      // A command's answer is a fresh buffer; hand it over without another copy.
      auto* bytes = new std::vector<std::uint8_t>(host->pattern->begin(), host->pattern->begin() + size);
      GBytes* wrapped = g_bytes_new_with_free_func(
          bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
      reply = webkit_user_message_new("bytes", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, wrapped, TRUE));
      g_bytes_unref(wrapped);
    } else {
      int fd = memfd_create("answer", MFD_CLOEXEC);
      if (fd < 0 || write(fd, host->pattern->data(), size) != static_cast<ssize_t>(size)) std::abort();
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
      reply = webkit_user_message_new_with_fd_list("bytes", g_variant_new_uint64(size), fds);
      g_object_unref(fds);
    }
  } else if (name == "write-variant" || name == "write-memfd") {
    std::vector<std::uint8_t> received;  // what a command body would be handed
    if (name == "write-variant") {
      gsize size = 0;
      const void* data = body ? g_variant_get_fixed_array(body, &size, 1) : nullptr;
      if (data) received.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    } else {
      GUnixFDList* fds = webkit_user_message_get_fd_list(message);
      int fd = fds ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
      std::size_t size = body ? g_variant_get_uint64(body) : 0;
      received.resize(size);
      if (fd < 0 || pread(fd, received.data(), size, 0) != static_cast<ssize_t>(size)) received.clear();
      if (fd >= 0) close(fd);
    }
    reply = webkit_user_message_new("size", g_variant_new_uint64(received.size()));
  } else {
    return FALSE;
  }
  webkit_user_message_send_reply(message, reply);
  return TRUE;
}

// ---- running scripts in the page -----------------------------------------

bool spin_until(const std::function<bool()>& done, int seconds = 300) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

std::string run(WebKitWebView* view, const std::string& body) {
  struct Done {
    bool done = false;
    std::string text;
  } done;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* d = static_cast<Done*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_json(value, 0);
          d->text = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        } else {
          d->text = std::string("error: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        }
        d->done = true;
      },
      &done);
  if (!spin_until([&] { return done.done; })) return "error: timeout";
  return done.text;
}

std::string js_string(const std::string& text) { return "\"" + text + "\""; }

std::string size_label(std::size_t size) {
  return size >= 1024 * 1024 ? std::to_string(size / (1024 * 1024)) + " MiB" : std::to_string(size / 1024) + " KiB";
}

std::string random_secret() {
  std::random_device device;
  std::string out;
  for (int i = 0; i < 32; ++i) out += "0123456789abcdef"[device() & 15];
  return out;
}

// A forged request straight to the checked listener, as another local process
// could send it: true when it was refused.
bool refused(const std::string& base, const std::string& head) {
  int port = std::atoi(base.c_str() + base.rfind(':') + 1);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  char answer[64] = {};
  recv(fd, answer, sizeof answer - 1, 0);
  close(fd);
  return std::strncmp(answer, "HTTP/1.1 403", 12) == 0;
}

struct Cell {
  std::vector<double> runs;
};

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  int runs = std::max(1, std::atoi(g_getenv("RUNS") ? g_getenv("RUNS") : "5"));
  std::vector<std::uint8_t> pattern(kLargest);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 13);
  all_bytes = g_bytes_new_static(pattern.data(), pattern.size());

  shell::fake::FakeApplication app;
  auto registry = std::make_shared<vemora::CommandRegistry>();
  registry->declare(vemora::command("get_device_name", {"main"}, [] { return std::string("bench"); }));
  registry->declare(vemora::command(
      "read_benchmark_bytes", {"main"},
      [&pattern](std::uint64_t size) -> vemora::CommandResult {
        size = std::min<std::uint64_t>(size, pattern.size());
        return vemora::Answer::raw(std::vector<std::uint8_t>(pattern.begin(), pattern.begin() + size));
      },
      vemora::arg::u64("size")));
  registry->declare(vemora::command(
      "write_benchmark_bytes", {"main"},
      [](const vemora::RawRequest& request) -> vemora::CommandResult {
        return vemora::Answer::of(static_cast<std::uint64_t>(request.bytes.size()));
      },
      vemora::arg::raw()));
  shell::BridgeConfig config;
  // The names the client's page module speaks.
  config.asset_origin = kAssetOrigin;
  config.names = {"vemora-ipc", "x-vemora-answer", "__vemoraHost", "window-focus-changed", "__vemoraBridge"};
  // The shell's page extension and the benchmark's own share the folder (and
  // the initialization data the transport gives it).
  config.extension_folder = BENCH_EXTENSION_DIR;
  config.app = &app;
  config.dispatcher = vemora::make_invoke_handler(registry);
  config.permissions = {{"main", {"get_device_name", "read_benchmark_bytes", "write_benchmark_bytes"}}};
  shell::BridgeTransport transport(std::move(config));

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // BENCH_SANDBOX=1: the web process inside WebKit's bubblewrap sandbox.
  if (g_strcmp0(g_getenv("BENCH_SANDBOX"), "1") == 0) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_add_path_to_sandbox(context, BENCH_EXTENSION_DIR, TRUE);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_web_context_register_uri_scheme(context, "vemora", serve_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "bench-raw", serve_bare, nullptr, nullptr);
  for (const char* scheme : {"vemora", "bench-raw"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  transport.register_scheme(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // The scheme's cells are measured as for a page the extension does not
  // serve: the transport never hears that it does, and reads the scheme's
  // bodies (beside the extension it reads none).
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer) -> gboolean {
                     return g_strcmp0(webkit_user_message_get_name(message), "bridge-ready") == 0;
                   }),
                   nullptr);
  transport.attach_view(view, "main");
  ExtensionHost extension_host{view, &pattern};
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &extension_host);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                   }),
                   &loaded);
  webkit_web_view_load_uri(view, "vemora://app/index.html");
  if (!spin_until([&] { return loaded; })) {
    std::fputs("page did not load\n", stderr);
    return 1;
  }

  bench::LoopbackHttp plain(pattern, nullptr);
  bench::LoopbackChecks checks{kAssetOrigin, random_secret()};
  bench::LoopbackHttp checked(pattern, &checks);
  std::string setup = run(view, "window.plainBase = " + js_string(plain.base()) + "; window.checkedBase = " +
                                    js_string(checked.base()) + "; window.secret = " + js_string(checks.secret) +
                                    "; return typeof window.__benchExtension + typeof window.__vemoraBridge;");
  if (setup != "\"objectobject\"") {
    std::fprintf(stderr, "the page extension is not loaded (%s); build bench_bridge_extension\n", setup.c_str());
    return 1;
  }

  // What another local process could try against the checked listener.
  std::string host = "Host: " + checked.base().substr(7) + "\r\n";
  int forged_refused =
      refused(checked.base(), "GET /bytes/16 HTTP/1.1\r\n" + host + "Origin: " + kAssetOrigin + "\r\n\r\n") +
      refused(checked.base(), "GET /bytes/16 HTTP/1.1\r\n" + host +
                                  "Origin: https://example.org\r\n"
                                  "x-bridge-secret: " +
                                  checks.secret + "\r\n\r\n") +
      refused(checked.base(), "GET /bytes/16 HTTP/1.1\r\nHost: rebound.example:80\r\nOrigin: " +
                                  std::string(kAssetOrigin) + "\r\nx-bridge-secret: " + checks.secret + "\r\n\r\n") +
      refused(checked.base(), "GET /bytes/16 HTTP/1.1\r\n" + host + "Origin: " + kAssetOrigin +
                                  "\r\nx-bridge-secret: " + random_secret() + "\r\n\r\n");

  std::string small = run(view,
                          "for (let i = 0; i < 20; i++) await call('get_device_name');"
                          "const t0 = performance.now();"
                          "for (let i = 0; i < " +
                              std::to_string(kSmallCalls) +
                              "; i++) await call('get_device_name');"
                              "return (performance.now() - t0) / " +
                              std::to_string(kSmallCalls) + ";");

  // The same small round trip through the extension (16 bytes each way).
  std::string small_extension = run(view,
                                    "for (let i = 0; i < 20; i++) await viaExtension('variant', 16);"
                                    "const t0 = performance.now();"
                                    "for (let i = 0; i < " +
                                        std::to_string(kSmallCalls) +
                                        "; i++) await viaExtension('variant', 16);"
                                        "return (performance.now() - t0) / " +
                                        std::to_string(kSmallCalls) + ";");

  // The same small round trip on the bridge's extension wire (every check, the dispatcher).
  std::string small_bridge_extension = run(view,
                                           "for (let i = 0; i < 20; i++) await callExt('get_device_name');"
                                           "const t0 = performance.now();"
                                           "for (let i = 0; i < " +
                                               std::to_string(kSmallCalls) +
                                               "; i++) await callExt('get_device_name');"
                                               "return (performance.now() - t0) / " +
                                               std::to_string(kSmallCalls) + ";");

  const std::vector<std::string> down = {"scheme", "bridge ext",   "scheme x4",   "bare gbytes", "bare pipe",
                                         "http",   "http checked", "ext variant", "ext memfd"};
  const std::vector<std::string> up = {"scheme", "bridge ext", "http", "http checked", "ext variant", "ext memfd"};
  std::map<std::pair<std::string, std::size_t>, Cell> down_cells, up_cells;
  bool failed = false;
  auto measure = [&](const char* function, const std::string& name, std::size_t size, Cell& cell) {
    std::size_t count = std::max<std::size_t>(4, kPerCell / size);
    std::string answer = run(view, std::string("return await ") + function + "(" + js_string(name) + ", " +
                                       std::to_string(size) + ", " + std::to_string(count) + ");");
    if (answer.rfind("error", 0) == 0) {
      std::fprintf(stderr, "%s %s %s: %s\n", function, name.c_str(), size_label(size).c_str(), answer.c_str());
      failed = true;
      return;
    }
    cell.runs.push_back(std::atof(answer.c_str()));
  };
  for (int r = 0; r < runs; ++r) {
    // Rotate the order so no transport always runs first or after the same one.
    for (std::size_t size : kSizes)
      for (std::size_t i = 0; i < down.size(); ++i) {
        const std::string& name = down[(i + static_cast<std::size_t>(r)) % down.size()];
        measure("measureDown", name, size, down_cells[{name, size}]);
      }
    for (std::size_t size : kSizes)
      for (std::size_t i = 0; i < up.size(); ++i) {
        const std::string& name = up[(i + static_cast<std::size_t>(r)) % up.size()];
        measure("measureUp", name, size, up_cells[{name, size}]);
      }
    std::fprintf(stderr, "run %d of %d done\n", r + 1, runs);
  }

  auto table = [&](const char* title, const std::vector<std::string>& names,
                   std::map<std::pair<std::string, std::size_t>, Cell>& cells) {
    std::printf("\n%s, MiB/s: median [min-max] of %d runs; x = median / http median\n", title, runs);
    std::printf("%-14s", "");
    for (std::size_t size : kSizes) std::printf("  %-26s", size_label(size).c_str());
    std::printf("\n");
    for (const std::string& name : names) {
      std::printf("%-14s", name.c_str());
      for (std::size_t size : kSizes) {
        auto median = [](std::vector<double> v) {
          if (v.empty()) return 0.0;
          std::sort(v.begin(), v.end());
          return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        auto& v = cells[{name, size}].runs;
        double m = median(v), yard = median(cells[{"http", size}].runs);
        double lo = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
        double hi = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof text, "%7.1f [%6.1f-%6.1f] %4.2fx", m, lo, hi, yard > 0 ? m / yard : 0);
        std::printf("  %-26s", text);
      }
      std::printf("\n");
    }
  };
  std::printf(
      "small command round trip through the bridge: %.3f ms, the bridge's extension wire: %.3f ms, the bare "
      "extension: %.3f ms (means of %d)\n",
      std::atof(small.c_str()), std::atof(small_bridge_extension.c_str()), std::atof(small_extension.c_str()),
      kSmallCalls);
  table("host -> page", down, down_cells);
  table("page -> host", up, up_cells);
  std::printf("\nWebKit asked the bare scheme's stream for at most %zu bytes per read (%zu reads in all)\n",
              read_log.largest, read_log.reads);
  std::printf("checked listener: %d preflights answered, %d of 4 forged requests refused (%d refusals in all)\n",
              checked.preflights(), forged_refused, checked.refused());

  // Where the extension's functions must not be: a frame inside our page, and
  // a page of another origin loaded into the same view.
  std::string in_frame = run(view,
                             "const f = document.createElement('iframe'); f.srcdoc = '<p>x</p>';"
                             "await new Promise((r) => { f.onload = r; document.body.appendChild(f); });"
                             "return typeof f.contentWindow.__benchExtension;");
  loaded = false;
  webkit_web_view_load_html(view, "<!doctype html><p>elsewhere</p>", "https://example.org/");
  spin_until([&] { return loaded; });
  std::string elsewhere = run(view, "return typeof window.__benchExtension;");
  bool hidden = in_frame == "\"undefined\"" && elsewhere == "\"undefined\"";
  std::printf("extension functions in a frame of our page: %s; in a page of another origin: %s\n", in_frame.c_str(),
              elsewhere.c_str());

  gtk_widget_destroy(window);
  g_object_unref(context);
  g_bytes_unref(all_bytes);
  return failed || forged_refused != 4 || !hidden ? 1 : 0;
}
