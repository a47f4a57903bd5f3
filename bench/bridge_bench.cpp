// Round trip of a small command and host-to-page throughput of 4 MiB raw
// answers through the real bridge, beside the same bytes fetched from a plain
// loopback HTTP server in the same run, and (for comparison only) the bytes
// pushed as base64 in a script. WebKit reads a scheme answer in 8 KiB pieces
// whatever stream it is given, which bounds the bridge figure. Needs a display (run it inside
// scripts/with-session.sh).
//
//   cmake --build build --target bench_bridge
//   bash scripts/with-session.sh ./build/bench/bench_bridge
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "bridge/binding.h"
#include "bridge/invoke_handler.h"
#include "shell/fake/fake_application.h"
#include "transport/bridge_transport.h"

namespace {

constexpr std::size_t kChunk = 4 * 1024 * 1024;
constexpr int kSmallCalls = 500;
constexpr int kChunks = 24;

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
window.call = async (name, body) => {
  const r = await fetch("vemora-ipc://app/" + name,
    { method: "POST", headers: { "Content-Type": "application/json" }, body: body || "{}" });
  return r.headers.get("x-vemora-answer") === "raw" ? r.arrayBuffer() : r.text();
};
</script></head><body></body></html>)HTML";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

// A minimal HTTP/1.1 server on 127.0.0.1 answering every request with the chunk.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::vector<std::uint8_t>& body) : body_(body) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::thread([this, client] { answer(client); }).detach();
    }
  }
  void answer(int client) {
    std::string request;
    char buf[4096];
    for (;;) {
      request.clear();
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) {
          close(client);
          return;
        }
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nAccess-Control-Allow-Origin: *\r\n"
          "Cache-Control: no-store\r\nContent-Length: " +
          std::to_string(body_.size()) + "\r\n\r\n";
      if (request.rfind("OPTIONS", 0) == 0)
        head =
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST\r\n"
            "Access-Control-Allow-Headers: *\r\nContent-Length: 0\r\n\r\n";
      send(client, head.data(), head.size(), MSG_NOSIGNAL);
      if (request.rfind("OPTIONS", 0) != 0) {
        std::size_t sent = 0;
        while (sent < body_.size()) {
          ssize_t n = send(client, body_.data() + sent, body_.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) {
            close(client);
            return;
          }
          sent += static_cast<std::size_t>(n);
        }
      }
    }
  }

  const std::vector<std::uint8_t>& body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool spin_until(const std::function<bool()>& done, int seconds = 120) {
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
  if (!spin_until([&] { return done.done; })) return "timeout";
  return done.text;
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  std::vector<std::uint8_t> chunk(kChunk);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 13);

  shell::fake::FakeApplication app;
  auto registry = std::make_shared<vemora::CommandRegistry>();
  registry->declare(vemora::command("get_device_name", {"main"}, [] { return std::string("bench"); }));
  registry->declare(vemora::command("read_attachment_range", {"main"},
                                    [&chunk]() -> vemora::CommandResult { return vemora::Answer::raw(chunk); }));
  shell::BridgeConfig config;
  // The names the client's page module speaks.
  config.asset_origin = "vemora://app";
  config.names = {"vemora-ipc", "x-vemora-answer", "__vemoraHost", "window-focus-changed"};
  config.app = &app;
  config.dispatcher = vemora::make_invoke_handler(registry);
  config.permissions = {{"main", {"get_device_name", "read_attachment_range"}}};
  shell::BridgeTransport transport(std::move(config));

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, "vemora", serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vemora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vemora");
  transport.register_scheme(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  transport.attach_view(view, "main");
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

  LoopbackServer server(chunk);
  std::string small = run(view,
                          "for (let i = 0; i < 20; i++) await call('get_device_name');"
                          "const t0 = performance.now();"
                          "for (let i = 0; i < " +
                              std::to_string(kSmallCalls) +
                              "; i++) await call('get_device_name');"
                              "return (performance.now() - t0) / " +
                              std::to_string(kSmallCalls) + ";");
  std::string bridge = run(view,
                           "await call('read_attachment_range');"
                           "const t0 = performance.now(); let bytes = 0;"
                           "for (let i = 0; i < " +
                               std::to_string(kChunks) +
                               "; i++) bytes += (await call('read_attachment_range')).byteLength;"
                               "return bytes / ((performance.now() - t0) / 1000) / 1e6;");
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/chunk";
  std::string http = run(view, "const get = async () => (await (await fetch('" + url +
                                   "', {cache: 'no-store'})).arrayBuffer()).byteLength;"
                                   "await get(); const t0 = performance.now(); let bytes = 0;"
                                   "for (let i = 0; i < " +
                                   std::to_string(kChunks) +
                                   "; i++) bytes += await get();"
                                   "return bytes / ((performance.now() - t0) / 1000) / 1e6;");

  // For comparison: the same bytes pushed as base64 text in a script.
  gchar* b64 = g_base64_encode(chunk.data(), chunk.size());
  std::string script = std::string("const s = '") + b64 +
                       "'; const b = Uint8Array.from(atob(s), (c) => c.charCodeAt(0)); return b.byteLength;";
  g_free(b64);
  run(view, script);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kChunks; ++i) run(view, script);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double script_rate = double(kChunk) * kChunks / seconds / 1e6;

  std::printf("small command round trip       %8.3f ms (mean of %d)\n", std::atof(small.c_str()), kSmallCalls);
  std::printf("4 MiB raw answers, bridge      %8.1f MB/s (%d answers)\n", std::atof(bridge.c_str()), kChunks);
  std::printf("4 MiB, loopback HTTP server    %8.1f MB/s (same bytes, same page)\n", std::atof(http.c_str()));
  std::printf("4 MiB as base64 in a script     %8.1f MB/s (not used: for comparison)\n", script_rate);
  if (small.rfind("error", 0) == 0 || bridge.rfind("error", 0) == 0 || http.rfind("error", 0) == 0) {
    std::fprintf(stderr, "page reported: %s | %s | %s\n", small.c_str(), bridge.c_str(), http.c_str());
    return 1;
  }
  gtk_widget_destroy(window);
  g_object_unref(context);
  return 0;
}
