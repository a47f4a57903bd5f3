// The bridge in a real web view: a page on the asset origin calls through the
// ipc scheme and gets the answer forms, refusals and events; a page of another
// origin in the same view gets nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "bridge/binding.h"
#include "bridge/invoke_handler.h"
#include "bridge/workers.h"
#include "host_skip.h"
#include "shell/fake/fake_application.h"
#include "transport/bridge_transport.h"

namespace {

using vemora::Answer;
using vemora::CommandResult;
using vemora::Json;
namespace arg = vemora::arg;

// The pages carry the application's content-security policy, so the page's
// scripts are files of their own and the host's event calls must pass it.
const char* kPolicy =
    "default-src 'self'; script-src 'self' data:; script-src-elem 'self'; worker-src 'self'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: http: https:; "
    "media-src 'self' blob: http: https:; connect-src 'self' vemora-ipc: vemora-ipc://app http: https: ws: wss:";

const char* kTestPage =
    R"HTML(<!doctype html><html><head><meta charset="utf-8"><script src="/page.js"></script></head><body>test</body></html>)HTML";

// A small client speaking the bridge's wire format, and an event receiver.
const char* kTestScript = R"JS(
window.received = [];
Object.defineProperty(window, "__vemoraHost", { value: Object.freeze({
  receive(event, payload) { window.received.push({ event, payload }); } }) });
window.downs = []; window.moves = 0; window.armed = 0;
document.addEventListener("mousedown", (e) => {
  window.downs.push(e.detail);
  if (e.button === 0 && e.detail === 1 && window.dragOnPress)
    window.call("start_dragging", "{}").then(() => { window.armed++; });
});
document.addEventListener("mousemove", () => { window.moves++; });
// The answer as the host sent it: raw bytes stay an ArrayBuffer.
window.ask = async (wire, name, body, headers) => {
  const type = body instanceof Uint8Array ? "application/octet-stream" : "application/json";
  if (body === undefined) body = "{}";
  if (wire === "extension") return window.__vemoraBridge.call(name, type, Object.assign({}, headers || {}), body);
  const init = { method: "POST", headers: Object.assign({}, headers || {}), body };
  init.headers["Content-Type"] = type;
  const r = await fetch("vemora-ipc://app/" + name, init);
  const kind = r.headers.get("x-vemora-answer");
  if (kind === "raw") return { kind, bytes: await r.arrayBuffer() };
  return { kind, text: await r.text() };
};
// Calls on the page extension's wire where the host gives it, else on the scheme.
window.call = async (name, body, headers) => {
  const answer = await window.ask(window.__vemoraBridge ? "extension" : "scheme", name, body, headers);
  if (answer.kind === "raw") {
    const bytes = new Uint8Array(answer.bytes);
    let sum = 0; for (let i = 0; i < bytes.length; i++) sum = (sum * 31 + bytes[i]) >>> 0;
    return { kind: answer.kind, length: bytes.length, sum };
  }
  return answer;
};
)JS";

// A page that uses the client's own host module.
const char* kModulePage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/module-boot.js"></script></head><body>module</body></html>)HTML";
const char* kModuleBoot = R"JS(import * as host from "/host/index.js"; window.host = host; window.received = [];)JS";

// Serves the test page, and under /host/ the page module compiled from
// web/src/host (module specifiers there have no extension).
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string body;
  const char* type = "text/html";
  if (path == "/module.html") {
    body = kModulePage;
  } else if (path == "/page.js" || path == "/module-boot.js") {
    body = path == "/page.js" ? kTestScript : kModuleBoot;
    type = "text/javascript";
  } else if ((path.rfind("/host/", 0) == 0 || path.rfind("/lib/", 0) == 0) && std::string(BRIDGE_HOST_JS_DIR) != "") {
    // The compiled module keeps web/src's layout: host/ and the lib/ helpers it imports.
    std::string name = path.substr(1);
    if (name.find("..") != std::string::npos) name.clear();
    if (name.size() < 3 || name.substr(name.size() - 3) != ".js") name += ".js";
    gchar* contents = nullptr;
    gsize size = 0;
    std::string file = std::string(BRIDGE_HOST_JS_DIR) + "/" + name;
    if (!g_file_get_contents(file.c_str(), &contents, &size, nullptr)) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no %s", file.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    body.assign(contents, size);
    g_free(contents);
    type = "text/javascript";
  } else {
    body = kTestPage;
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type);
  if (std::strcmp(type, "text/html") == 0) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kPolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::uint32_t checksum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : bytes) sum = sum * 31 + b;
  return sum;
}

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 4096) & 0xff);
  return bytes;
}

bool spin_until(const std::function<bool()>& done, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Page {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

class BridgeHostTest : public ::testing::Test {
 protected:
  // Lower than the program's own, so a test can go past it; above every body
  // the other tests send.
  static constexpr std::uint64_t kBodyLimit = 8 * 1024 * 1024;
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
  // With the page extension, pages on the asset origin call through it; without
  // it, through the scheme (and the page module falls back to the scheme).
  virtual bool extension_wire() const { return true; }

  void SetUp() override {
    app.state().manage(std::make_shared<vemora::Workers>());
    app.windows.emplace("main", std::make_unique<shell::fake::FakeWindow>(shell::WindowAttributes{.label = "main"}));
    app.fake_window("main")->focused = true;

    auto registry = std::make_shared<vemora::CommandRegistry>();
    registry->declare(vemora::command("get_device_name", {"main"}, [this] {
      ++body_runs;
      return std::string("test-host");
    }));
    registry->declare(vemora::command(
        "read_attachment_range", {"main"},
        [this](std::uint64_t start, std::uint64_t end) -> CommandResult {
          ++body_runs;
          return Answer::raw(pattern(static_cast<std::size_t>(end - start)));
        },
        arg::u64("start"), arg::u64("end")));
    registry->declare(vemora::command(
        "read_downloaded_file", {"main"},
        [this](const std::string&, std::uint64_t start) {
          ++body_runs;
          received_start = start;
          return Json(std::to_string(start));
        },
        arg::text("userId"), arg::u64("start")));
    registry->declare(vemora::command(
        "store_downloaded_file", {"main"},

        [this](const vemora::RawRequest& request) -> CommandResult {
          ++body_runs;
          const std::string* name = request.header("x-vemora-filename");
          return Answer::of(Json{{"raw", request.raw},
                                 {"size", request.bytes.size()},
                                 {"sum", checksum(request.bytes)},
                                 {"name", name ? *name : ""}});
        },
        arg::raw()));
    registry->declare(vemora::deferred_command(
        "save_downloaded_file", {"main"},
        [this](const std::string&, vemora::Reply reply) {
          EXPECT_NE(std::this_thread::get_id(), main_thread);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          reply(Answer::of(true));
        },
        arg::text("userId")));

    registry->declare(vemora::command(
        "request_headers", {"main"},
        [](const vemora::RawRequest& request) -> CommandResult {
          Json headers = Json::object();
          for (const auto& [name, value] : request.headers) headers[name] = value;
          return Answer::of(headers);
        },
        arg::raw()));

    // A body that loses its reply: the page must still get an answer.
    registry->declare(vemora::deferred_command("open_downloaded_file", {"main"}, [](vemora::Reply) {}));

    shell::BridgeConfig config;
    // The names the client's page module speaks.
    config.asset_origin = "vemora://app";
    config.names = {"vemora-ipc", "x-vemora-answer", "__vemoraHost", "window-focus-changed"};
    if (extension_wire()) {
      config.names.page_transport = "__vemoraBridge";
      config.extension_folder = BRIDGE_EXTENSION_FOLDER;
    }
    config.app = &app;
    config.max_body_bytes = kBodyLimit;
    config.dispatcher = vemora::make_invoke_handler(registry);
    config.permissions = {
        {"main",
         {"get_device_name", "read_attachment_range", "read_downloaded_file", "store_downloaded_file",
          "save_downloaded_file", "open_downloaded_file", "is_focused", "minimize", "toggle_maximize", "close",
          "start_dragging", "listen", "unlisten", "request_headers", "cached_file_exists" /* granted, no body here */}},
        {"message-notifications", {"listen", "unlisten", "message_notifications"}},
    };
    transport = std::make_unique<shell::BridgeTransport>(std::move(config));

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, "vemora", serve_page, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "vemora-other", serve_page, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vemora");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vemora");
    transport->register_scheme(context);
  }

  void TearDown() override {
    for (Page& p : pages) gtk_widget_destroy(p.window);
    pages.clear();
    transport.reset();
    spin_until([] { return !g_main_context_pending(nullptr); }, 5);
    g_object_unref(context);
  }

  // With `scheme_bodies`, the transport never hears that the extension
  // serves the view (as for a web process without it): the scheme then reads
  // call bodies beside the extension, and a page can compare the two wires.
  Page open(const std::string& label, const char* uri, bool scheme_bodies = false) {
    Page p;
    p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(p.window), 400, 300);
    p.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(p.window), GTK_WIDGET(p.view));
    gtk_widget_show_all(p.window);
    if (scheme_bodies)
      g_signal_connect(p.view, "user-message-received",
                       G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer) -> gboolean {
                         return g_strcmp0(webkit_user_message_get_name(message), "bridge-ready") == 0;
                       }),
                       nullptr);
    transport->attach_view(p.view, label);
    load(p, uri);
    pages.push_back(p);
    return p;
  }

  void load(Page& p, const char* uri) {
    bool finished = false;
    gulong id = g_signal_connect(p.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                   if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                                 }),
                                 &finished);
    webkit_web_view_load_uri(p.view, uri);
    ASSERT_TRUE(spin_until([&] { return finished; })) << "page did not load: " << uri;
    g_signal_handler_disconnect(p.view, id);
  }

  // Runs an async function body in the page and returns its JSON-decoded value.
  Json run(const Page& p, const std::string& body) {
    struct Done {
      bool done = false;
      std::string json;
      std::string error;
    } done;
    webkit_web_view_call_async_javascript_function(
        p.view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* d = static_cast<Done*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            d->error = error ? error->message : "script failed";
            if (error) g_error_free(error);
          } else {
            char* text = jsc_value_to_json(value, 0);
            d->json = text ? text : "null";
            g_free(text);
            g_object_unref(value);
          }
          d->done = true;
        },
        &done);
    EXPECT_TRUE(spin_until([&] { return done.done; })) << body;
    EXPECT_EQ(done.error, "") << body;
    return done.json.empty() ? Json() : Json::parse(done.json);
  }

  shell::fake::FakeApplication app;
  std::unique_ptr<shell::BridgeTransport> transport;
  WebKitWebContext* context = nullptr;
  std::vector<Page> pages;
  std::atomic<int> body_runs{0};
  std::uint64_t received_start = 0;
  std::thread::id main_thread = std::this_thread::get_id();
};

// The tests that hold on either wire.
class BridgeWireTest : public BridgeHostTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool extension_wire() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Wires, BridgeWireTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "PageExtension" : "SchemeOnly");
});

TEST_P(BridgeWireTest, PageOnTheAssetOriginGetsEveryAnswerForm) {
  Page main = open("main", "vemora://app/index.html");

  Json json = run(main, "return await call('get_device_name');");
  EXPECT_EQ(json["kind"], "json");
  EXPECT_EQ(json["text"], "\"test-host\"");

  Json raw = run(main, "return await call('read_attachment_range', JSON.stringify({start: 0, end: 4194304}));");
  EXPECT_EQ(raw["kind"], "raw");
  EXPECT_EQ(raw["length"], 4194304);
  EXPECT_EQ(raw["sum"].get<std::uint32_t>(), checksum(pattern(4194304)));

  Json empty_raw = run(main, "return await call('read_attachment_range', '{\"start\":5,\"end\":5}');");
  EXPECT_EQ(empty_raw["kind"], "raw");
  EXPECT_EQ(empty_raw["length"], 0);

  // The page writes the argument text itself, so 2^63-1 arrives exactly.
  Json big =
      run(main, "return await call('read_downloaded_file', '{\"userId\":\"u\",\"start\":9223372036854775807}');");
  EXPECT_EQ(big["kind"], "json");
  EXPECT_EQ(big["text"], "\"9223372036854775807\"");
  EXPECT_EQ(received_start, 9223372036854775807ull);

  Json refused = run(main, "return await call('read_downloaded_file', '{\"userId\":\"u\",\"start\":1.5}');");
  EXPECT_EQ(refused["kind"], "error");
  EXPECT_NE(refused["text"].get<std::string>().find("`start`"), std::string::npos);

  Json stored =
      run(main,
          "const b = new Uint8Array(300000); for (let i = 0; i < b.length; i++) b[i] = i % 251;"
          "return await call('store_downloaded_file', b, {'x-vemora-filename': 'a%20b.txt', 'x-vemora-user': 'u'});");
  EXPECT_EQ(stored["kind"], "json");
  Json stored_value = Json::parse(stored["text"].get<std::string>());
  EXPECT_EQ(stored_value["raw"], true);
  EXPECT_EQ(stored_value["size"], 300000);
  EXPECT_EQ(stored_value["name"], "a%20b.txt");
  std::vector<std::uint8_t> expect(300000);
  for (std::size_t i = 0; i < expect.size(); ++i) expect[i] = static_cast<std::uint8_t>(i % 251);
  EXPECT_EQ(stored_value["sum"].get<std::uint32_t>(), checksum(expect));

  // The asynchronous command answers later; a call made meanwhile answers too.
  Json both = run(main,
                  "const slow = call('save_downloaded_file', '{\"userId\":\"u\",\"fileId\":\"f\"}');"
                  "const quick = await call('get_device_name');"
                  "return { slow: await slow, quick };");
  EXPECT_EQ(both["slow"]["kind"], "json");
  EXPECT_EQ(both["slow"]["text"], "true");
  EXPECT_EQ(both["quick"]["text"], "\"test-host\"");

  Json lost = run(main, "return await call('open_downloaded_file');");
  EXPECT_EQ(lost["kind"], "error");
  EXPECT_EQ(lost["text"], "the command ended without an answer");

  Json focused = run(main, "return await call('is_focused');");
  EXPECT_EQ(focused["text"], "true");
  Json minimized = run(main, "return await call('minimize');");
  EXPECT_EQ(minimized["text"], "null");
  EXPECT_TRUE(app.fake_window("main")->minimized);
  Json drag = run(main, "return await call('start_dragging');");
  EXPECT_EQ(drag["text"], "null");  // no button held: nothing to move
}

TEST_P(BridgeWireTest, ABodyLargerThanTheBridgeTakesIsAnsweredWithAnErrorAndTheHostGoesOn) {
  Page main = open("main", "vemora://app/index.html");
  const std::string store = "return await call('store_downloaded_file', new Uint8Array(" + std::to_string(kBodyLimit) +
                            " + extra), {'x-vemora-filename': 'big.bin'});";
  auto with_extra = [&](int extra) { return "const extra = " + std::to_string(extra) + ";" + store; };

  Json over = run(main, with_extra(1));
  EXPECT_EQ(over["kind"], "error");
  EXPECT_NE(over["text"].get<std::string>().find("larger than the bridge takes"), std::string::npos) << over;
  EXPECT_EQ(body_runs, 0) << "the body ran for a body that was refused";

  // Exactly the limit goes through, and the host answers as before.
  Json at = run(main, with_extra(0));
  ASSERT_EQ(at["kind"], "json") << at;
  EXPECT_EQ(Json::parse(at["text"].get<std::string>())["size"], kBodyLimit);
  Json after = run(main, "return await call('get_device_name');");
  EXPECT_EQ(after["text"], "\"test-host\"");
}

// The extension's message carries C strings: a NUL would cut the name or type
// short and call another command than the page named. Neither wire lets such
// a call reach a body.
TEST_P(BridgeWireTest, ACommandNameOrContentTypeHoldingNulReachesNoBody) {
  Page main = open("main", "vemora://app/index.html");
  Json outcomes = run(main, R"JS(
    const out = [];
    for (const [name, type] of [["get_device_name\u0000x", "application/json"],
                                ["get_device_name", "application/json\u0000x"],
                                ["store_downloaded_file", "application/octet-stream\u0000"]]) {
      try {
        const a = window.__vemoraBridge
          ? await window.__vemoraBridge.call(name, type, {}, "{}")
          : await fetch("vemora-ipc://app/" + name, { method: "POST", headers: { "Content-Type": type }, body: "{}" })
              .then((r) => ({ kind: r.headers.get("x-vemora-answer") }));
        out.push(a.kind);
      } catch (e) {
        out.push("rejected");
      }
    }
    return out;)JS");
  ASSERT_TRUE(outcomes.is_array()) << outcomes;
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome == "rejected" || outcome == "error") << outcomes;
  EXPECT_EQ(body_runs, 0);
  if (extension_wire()) {
    EXPECT_EQ(outcomes, Json({"rejected", "rejected", "rejected"}));
  }
}

TEST_P(BridgeWireTest, RefusalsNameTheCommand) {
  Page main = open("main", "vemora://app/index.html");
  Page popup = open("message-notifications", "vemora://app/index.html?vemora-notifications=1");

  struct Case {
    const Page* page;
    const char* command;
    const char* expect;
  };
  const Case cases[] = {
      {&popup, "get_device_name", "`get_device_name` not allowed"},
      {&main, "Get_device_name", "`Get_device_name` not allowed"},
      {&main, "message_notifications", "`message_notifications` not allowed"},
      {&main, "no_such_command", "`no_such_command` not allowed"},
      {&main, "cached_file_exists", "`cached_file_exists` not found"},
      {&popup, "minimize", "`minimize` not allowed"},
      {&main, "listen", "invalid args `event` for command `listen`"},
      {&popup, "unlisten", "invalid args `event` for command `unlisten`"},
  };
  int runs_before = body_runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Json answer = run(*c.page, std::string("return await call('") + c.command + "');");
    EXPECT_EQ(answer["kind"], "error");
    EXPECT_NE(answer["text"].get<std::string>().find(c.expect), std::string::npos) << answer.dump();
  }
  EXPECT_EQ(body_runs, runs_before);
  EXPECT_FALSE(app.fake_window("main")->minimized);
}

TEST_P(BridgeWireTest, EventsReachListeningPagesOnly) {
  Page main = open("main", "vemora://app/index.html");
  Page popup = open("message-notifications", "vemora://app/index.html?vemora-notifications=1");

  // The policy is in force (eval refused), and events still arrive under it.
  EXPECT_EQ(run(main, "try { eval('1'); return 'eval ran'; } catch (e) { return 'refused'; }"), "refused");
  Json id = run(main, "return await call('listen', JSON.stringify({event: 'test-event'}));");
  ASSERT_EQ(id["kind"], "json");
  run(popup, "await call('listen', JSON.stringify({event: 'other-event'})); return null;");

  ASSERT_TRUE(transport->emit("test-event", Json{{"n", 1}, {"text", "你好\u2028"}}));
  ASSERT_TRUE(spin_until([&] { return run(main, "return window.received.length;") == 1; }));
  Json got = run(main, "return window.received[0];");
  EXPECT_EQ(got["event"], "test-event");
  EXPECT_EQ(got["payload"]["n"], 1);
  EXPECT_EQ(got["payload"]["text"], "你好\u2028");
  EXPECT_EQ(run(popup, "return window.received.length;"), 0);

  // After unlisten nothing more arrives; focus changes go to the window's own page.
  run(main, "await call('unlisten', JSON.stringify({event: 'test-event', id: " + id["text"].get<std::string>() +
                "})); await call('listen', JSON.stringify({event: 'window-focus-changed'})); return null;");
  ASSERT_TRUE(transport->emit("test-event", Json{{"n", 2}}));
  transport->window_focus_changed("main", false);
  ASSERT_TRUE(spin_until([&] { return run(main, "return window.received.length;") == 2; }));
  Json focus = run(main, "return window.received[1];");
  EXPECT_EQ(focus["event"], "window-focus-changed");
  EXPECT_EQ(focus["payload"], Json({{"focused", false}}));
}

TEST_F(BridgeHostTest, WindowFocusChangesReachTheWindowsOwnPage) {
  Page main = open("main", "vemora://app/index.html");
  gtk_window_present(GTK_WINDOW(main.window));
  spin_until([&] { return gtk_window_is_active(GTK_WINDOW(main.window)); }, 10);
  run(main, "await call('listen', JSON.stringify({event: 'window-focus-changed'})); return null;");
  auto saw = [&](bool focused) {
    return run(main, std::string("return window.received.some((r) => r.payload.focused === ") +
                         (focused ? "true" : "false") + ");") == true;
  };

  // Another window takes the focus, then the main window gets it back.
  Page other = open("other", "vemora://app/index.html");
  gtk_window_present(GTK_WINDOW(other.window));
  EXPECT_TRUE(spin_until([&] { return saw(false); }, 20)) << "no focus-lost event";
  gtk_window_present(GTK_WINDOW(main.window));
  EXPECT_TRUE(spin_until([&] { return saw(true); }, 20)) << "no focus-gained event";
  EXPECT_EQ(run(other, "return window.received.length;"), 0);
  Json all = run(main, "return window.received;");
  for (const Json& r : all) EXPECT_EQ(r["event"], "window-focus-changed");
}

// Runs xdotool with `args` (the session's pointer).
bool xdotool(const std::string& args) {
  std::string command = "xdotool " + args;
  int status = 0;
  GError* error = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, &error)) {
    if (error) g_error_free(error);
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

TEST_F(BridgeHostTest, StartDraggingMovesTheWindowAndLeavesClicksToThePage) {
  gchar* tool = g_find_program_in_path("xdotool");
  const bool have_tool = tool != nullptr;
  g_free(tool);
  if (!have_tool) HOST_TEST_SKIP("xdotool missing");
  Page main = open("main", "vemora://app/index.html");
  gtk_window_move(GTK_WINDOW(main.window), 200, 200);
  gtk_window_present(GTK_WINDOW(main.window));
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(GTK_WINDOW(main.window)); }, 20));
  run(main, "window.dragOnPress = true; return null;");
  auto position = [&] {
    int x = 0, y = 0;
    gdk_window_get_root_origin(gtk_widget_get_window(main.window), &x, &y);
    return std::pair(x, y);
  };
  spin_until([] { return false; }, 1);
  auto [x0, y0] = position();
  auto settle = [] { spin_until([] { return false; }, 1); };

  // A double click reaches the page as two presses and leaves the window where it is.
  ASSERT_TRUE(xdotool("mousemove " + std::to_string(x0 + 200) + " " + std::to_string(y0 + 150)));
  settle();
  ASSERT_TRUE(xdotool("click --repeat 2 --delay 80 1"));
  ASSERT_TRUE(spin_until([&] { return run(main, "return window.downs.length;") == 2; }, 20));
  settle();
  EXPECT_EQ(run(main, "return window.downs;"), Json({1, 2}));
  EXPECT_EQ(position(), std::pair(x0, y0));

  // Press, wait for the page's request to arrive, then move: the window follows.
  ASSERT_TRUE(xdotool("mousedown 1"));
  ASSERT_TRUE(spin_until([&] { return run(main, "return window.armed;") == 2; }, 20));
  for (int step = 1; step <= 10; ++step) {
    ASSERT_TRUE(
        xdotool("mousemove " + std::to_string(x0 + 200 + step * 10) + " " + std::to_string(y0 + 150 + step * 5)));
    spin_until([] { return false; }, 0);
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  }
  ASSERT_TRUE(xdotool("mouseup 1"));
  EXPECT_TRUE(spin_until([&] { return position() != std::pair(x0, y0); }, 10)) << "the window did not move";
  auto [x1, y1] = position();
  EXPECT_NEAR(x1 - x0, 100, 30);
  EXPECT_NEAR(y1 - y0, 50, 30);
}

TEST_P(BridgeWireTest, PageOfAnotherOriginInTheSameViewGetsNothing) {
  Page main = open("main", "vemora://app/index.html");
  run(main, "await call('listen', JSON.stringify({event: 'test-event'})); return null;");
  load(main, "vemora-other://app/index.html");

  int runs_before = body_runs;
  Json outcome =
      run(main,
          "const out = [];"
          "for (const name of ['get_device_name', 'listen', 'minimize']) {"
          "  try { out.push(await call(name)); } catch (e) { out.push('rejected'); }"
          "}"
          "try { await fetch('vemora-ipc://app/get_device_name', {method: 'POST', mode: 'no-cors', body: '{}'});"
          "  out.push('no-cors sent'); } catch (e) { out.push('rejected'); }"
          "return out;");
  EXPECT_EQ(outcome, Json({"rejected", "rejected", "rejected", "rejected"}));
  EXPECT_EQ(body_runs, runs_before);
  EXPECT_FALSE(app.fake_window("main")->minimized);

  // No event reaches the foreign page, even though the view was listening before.
  ASSERT_TRUE(transport->emit("test-event", Json{{"n", 1}}));
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(run(main, "return window.received.length;"), 0);
}

TEST_P(BridgeWireTest, ClientHostModuleCallsThroughTheRealBridge) {
  if (std::string(BRIDGE_HOST_JS_DIR).empty())
    HOST_TEST_SKIP("web/node_modules missing: the page module was not compiled");
  Page main = open("main", "vemora://app/module.html");
  ASSERT_TRUE(spin_until([&] { return run(main, "return typeof window.host;") == "object"; }));

  Json answers = run(main, R"JS(
    const out = {};
    out.hosted = host.isDesktopHost();
    out.name = await host.invoke("get_device_name");
    const bytes = await host.invoke("read_attachment_range", { start: 0, end: 4194304 });
    out.raw = [bytes instanceof ArrayBuffer, bytes.byteLength];
    out.big = await host.invoke("read_downloaded_file", { userId: "u", start: 9223372036854775807n });
    out.stored = await host.invoke("store_downloaded_file", new Uint8Array([1, 2, 3]),
                                   { headers: { "x-vemora-filename": "a%20b.txt" } });
    try { await host.invoke("Get_device_name"); } catch (e) { out.refused = [typeof e, e]; }
    out.focused = await host.currentWindow.isFocused();
    const headers = await host.invoke("request_headers", new Uint8Array(0), { headers: { "x-vemora-mark": "m" } });
    out.wire = [headers["origin"] === undefined ? "extension" : "scheme", headers["x-vemora-mark"],
                headers["content-type"]];
    await host.listen("test-event", (p) => window.received.push(p));
    await host.currentWindow.onFocusChanged((f) => window.received.push({ focus: f }));
    return out;)JS");
  EXPECT_EQ(answers["hosted"], true);
  EXPECT_EQ(answers["name"], "test-host");
  EXPECT_EQ(answers["raw"], Json({true, 4194304}));
  EXPECT_EQ(answers["big"], "9223372036854775807");
  EXPECT_EQ(received_start, 9223372036854775807ull);
  EXPECT_EQ(answers["stored"]["raw"], true);
  EXPECT_EQ(answers["stored"]["name"], "a%20b.txt");
  EXPECT_EQ(answers["refused"][0], "string");
  EXPECT_NE(answers["refused"][1].get<std::string>().find("not allowed"), std::string::npos);
  EXPECT_EQ(answers["focused"], true);
  EXPECT_EQ(answers["wire"], Json({extension_wire() ? "extension" : "scheme", "m", "application/octet-stream"}));

  ASSERT_TRUE(transport->emit("test-event", Json{{"k", "v"}}));
  transport->window_focus_changed("main", true);
  ASSERT_TRUE(spin_until([&] { return run(main, "return window.received.length;") == 2; }));
  EXPECT_EQ(run(main, "return window.received;"), Json({{{"k", "v"}}, {{"focus", true}}}));
}

TEST_P(BridgeWireTest, ViewsNotAttachedCannotCall) {
  Page stranger;
  stranger.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  stranger.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(stranger.window), GTK_WIDGET(stranger.view));
  gtk_widget_show_all(stranger.window);
  pages.push_back(stranger);
  load(stranger, "vemora://app/index.html");
  Json outcome =
      run(stranger, "try { await call('get_device_name'); return 'answered'; } catch (e) { return 'rejected'; }");
  EXPECT_EQ(outcome, "rejected");
  EXPECT_EQ(body_runs, 0);
}

TEST_F(BridgeHostTest, BothWiresGiveTheSameAnswersByteForByte) {
  Page main = open("main", "vemora://app/index.html", /*scheme_bodies=*/true);
  Page popup = open("message-notifications", "vemora://app/index.html?vemora-notifications=1", /*scheme_bodies=*/true);
  ASSERT_EQ(run(main, "return typeof window.__vemoraBridge;"), "object");

  // Raw answers on both sides of the size where the extension switches to a memfd.
  Json raw = run(main, R"JS(
    const out = [];
    for (const size of [0, 1, 65535, 65536, 3 * 1048576 + 17]) {
      const args = JSON.stringify({ start: 0, end: size });
      const a = await ask("scheme", "read_attachment_range", args);
      const b = await ask("extension", "read_attachment_range", args);
      const x = new Uint8Array(a.bytes), y = new Uint8Array(b.bytes);
      let same = a.kind === "raw" && b.kind === "raw" && b.bytes instanceof ArrayBuffer && x.length === size &&
                 y.length === size;
      for (let i = 0; same && i < size; i++) same = x[i] === y[i];
      out.push([size, same]);
    }
    return out;)JS");
  EXPECT_EQ(raw, Json({{0, true}, {1, true}, {65535, true}, {65536, true}, {3 * 1048576 + 17, true}}));
  Json sum = run(main, "return await call('read_attachment_range', JSON.stringify({start: 0, end: 3145745}));");
  EXPECT_EQ(sum["sum"].get<std::uint32_t>(), checksum(pattern(3145745)));

  // Raw bodies the same way up, inline and in a memfd.
  Json stored = run(main, R"JS(
    const out = [];
    for (const size of [0, 100, 65536, 2 * 1048576 + 3]) {
      const b = new Uint8Array(size); for (let i = 0; i < size; i++) b[i] = (i * 7) & 255;
      const h = { "x-vemora-filename": "f.bin" };
      const a = await ask("scheme", "store_downloaded_file", b, h), e = await ask("extension", "store_downloaded_file", b, h);
      out.push([a.kind, a.text === e.text, JSON.parse(e.text).size]);
    }
    return out;)JS");
  EXPECT_EQ(stored, Json({{"json", true, 0}, {"json", true, 100}, {"json", true, 65536}, {"json", true, 2097155}}));
  // A view into a larger buffer sends its own bytes only, on both sides of the memfd size.
  Json views = run(main, R"JS(
    const out = [];
    for (const size of [100, 70000]) {
      const whole = new Uint8Array(size + 10); for (let i = 0; i < whole.length; i++) whole[i] = i & 255;
      const part = whole.subarray(7, 7 + size), copy = part.slice();
      const e = await ask("extension", "store_downloaded_file", part), c = await ask("scheme", "store_downloaded_file", copy);
      out.push(e.text === c.text && JSON.parse(e.text).size === size);
    }
    return out;)JS");
  EXPECT_EQ(views, Json({true, true}));

  // Refusals and errors word for word, also for the popup's label.
  const char* same_texts = R"JS(
    const out = [];
    for (const [name, body] of [["message_notifications", "{}"], ["no_such_command", "{}"],
                                ["cached_file_exists", "{}"], ["listen", "[]"],
                                ["read_downloaded_file", '{"userId":"u","start":1.5}'],
                                ["open_downloaded_file", "{}"]]) {
      const a = await ask("scheme", name, body), e = await ask("extension", name, body);
      out.push([name, a.kind, a.text === e.text && a.kind === e.kind, e.text]);
    }
    return out;)JS";
  int runs_before = body_runs;
  Json texts = run(main, same_texts);
  ASSERT_EQ(texts.size(), 6u);
  for (const Json& t : texts) {
    SCOPED_TRACE(t.dump());
    EXPECT_EQ(t[1], "error");
    EXPECT_EQ(t[2], true);
  }
  EXPECT_EQ(texts[0][3], "command `message_notifications` not allowed for this window");
  EXPECT_EQ(texts[2][3], "command `cached_file_exists` not found");
  EXPECT_EQ(texts[5][3], "the command ended without an answer");
  EXPECT_EQ(body_runs, runs_before);
  Json popup_refusal = run(popup, R"JS(
    const a = await ask("scheme", "get_device_name"), e = await ask("extension", "get_device_name");
    return [a.kind === e.kind && a.text === e.text, e.text];)JS");
  EXPECT_EQ(popup_refusal, Json({true, "command `get_device_name` not allowed for this window"}));

  // Not a string command or body: refused on the page, nothing reaches the host.
  Json bad = run(main, R"JS(
    const out = [];
    for (const args of [[1, "application/json", {}, "{}"], ["get_device_name", "application/json", {}, 5]]) {
      try { await window.__vemoraBridge.call(...args); out.push("answered"); } catch (e) { out.push(e instanceof TypeError); }
    }
    return out;)JS");
  EXPECT_EQ(bad, Json({true, true}));
  EXPECT_EQ(body_runs, runs_before);
}

// WebKit hands the host no Blob or File body of a scheme request (asking for
// it ended the host). Where the extension serves the page, the scheme reads
// no body at all: such calls are answered with an error, and the calls after
// them are answered as ever.
TEST_F(BridgeHostTest, WhereTheExtensionServesThePageTheSchemeReadsNoBody) {
  Page main = open("main", "vemora://app/index.html");
  ASSERT_EQ(run(main, "return typeof window.__vemoraBridge;"), "object");
  int runs_before = body_runs;
  Json answers = run(main, R"JS(
    const send = async (body, type) => {
      const init = { method: "POST", body, headers: { "x-vemora-filename": "f.bin" } };
      if (type) init.headers["Content-Type"] = type;
      const r = await fetch("vemora-ipc://app/store_downloaded_file", init);
      return [r.headers.get("x-vemora-answer"), await r.text()];
    };
    const form = new FormData();
    form.append("file", new File([new Uint8Array(100000)], "a.jpg", { type: "image/jpeg" }));
    const out = [await send(new Blob([new Uint8Array(5000)]), "application/octet-stream"), await send(form),
                 await send(new Uint8Array(10), "application/octet-stream"), await send("{}", "application/json")];
    out.push(await call("get_device_name"));
    return out;)JS");
  ASSERT_EQ(answers.size(), 5u) << answers;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i][0], "error");
    EXPECT_NE(answers[i][1].get<std::string>().find("page extension"), std::string::npos) << answers[i];
  }
  EXPECT_EQ(answers[4]["text"], "\"test-host\"");
  EXPECT_EQ(body_runs, runs_before + 1);
}

TEST_F(BridgeHostTest, TheExtensionsFunctionIsOnlyInMainFramesOfTheAssetOrigin) {
  Page main = open("main", "vemora://app/index.html");
  Json here = run(main, R"JS(
    const d = Object.getOwnPropertyDescriptor(window, "__vemoraBridge");
    const c = Object.getOwnPropertyDescriptor(window.__vemoraBridge, "call");
    const frames = [];
    for (const src of ["srcdoc", "/index.html"]) {
      const f = document.createElement("iframe");
      if (src === "srcdoc") f.srcdoc = "<p>x</p>"; else f.src = src;
      await new Promise((r) => { f.onload = r; document.body.appendChild(f); });
      frames.push(typeof f.contentWindow.__vemoraBridge);
    }
    return [typeof d.value.call, d.writable, d.configurable, c.writable, c.configurable, frames];)JS");
  EXPECT_EQ(here, Json({"function", false, false, false, false, {"undefined", "undefined"}}));

  load(main, "vemora-other://app/index.html");
  EXPECT_EQ(run(main, "return typeof window.__vemoraBridge;"), "undefined");
  bool finished = false;
  gulong id =
      g_signal_connect(main.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                       }),
                       &finished);
  webkit_web_view_load_html(main.view, "<!doctype html><p>elsewhere</p>", "https://example.org/");
  bool loaded = spin_until([&] { return finished; });
  g_signal_handler_disconnect(main.view, id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(run(main, "return typeof window.__vemoraBridge;"), "undefined");
  // Back on our page, the function is there again.
  load(main, "vemora://app/index.html");
  EXPECT_EQ(run(main, "return typeof window.__vemoraBridge;"), "object");
}

}  // namespace
