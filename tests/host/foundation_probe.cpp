// Drives the real start-up for the host tests.
//   foundation_probe no-icon  - the program's own start-up with a context that
//                               carries no icon (must end with exit 101)
//   foundation_probe page     - opens the main window on the packed client and
//                               prints, as one JSON line, what the page sees:
//                               secure context, origin, crypto.subtle, whether
//                               eval is blocked, storage left by an earlier run;
//                               then stores values for the next run and exits
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "app/app_main.h"
#include "app/commands.h"
#include "application/gtk_shell.h"
#include "context/app_context.h"
#include "shell/icon_decode.h"
#include "shell/runner.h"

namespace {

// Builds the registry from application_commands() on the first call only; both modes take their
// grants from this one shared registry, so the probe's context allows the same commands as the
// program's.
std::shared_ptr<const vemora::CommandRegistry> commands() {
  static const auto registry = std::make_shared<const vemora::CommandRegistry>(vemora::application_commands());
  return registry;
}

// Runs as the body of an async function, so top-level await and the final return are allowed. Each
// store (localStorage, the private file system, IndexedDB) is read before it is written. A second
// run of "page" therefore reports what the first run left, and a null there means nothing
// persisted. The popup and navigation attempts come last, and the origin is read again after 300
// ms.
const char* kPageChecks = R"JS(
  const out = { secure: isSecureContext, origin: location.origin };
  out.before = localStorage.getItem('vemora-foundation-probe');
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc')));
  out.digest = Array.from(digest, b => b.toString(16).padStart(2, '0')).join('');
  try { eval('1'); out.evalBlocked = false; } catch (e) { out.evalBlocked = true; }
  out.opfs = !!(navigator.storage && navigator.storage.getDirectory);
  if (out.opfs) {
    const root = await navigator.storage.getDirectory();
    try {
      const old = await root.getFileHandle('probe.txt');
      out.opfsBefore = await (await old.getFile()).text();
    } catch (e) { out.opfsBefore = null; }
    const handle = await root.getFileHandle('probe.txt', { create: true });
    const writable = await handle.createWritable();
    await writable.write('written by the probe');
    await writable.close();
  }
  localStorage.setItem('vemora-foundation-probe', 'kept');
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open('vemora-foundation-probe', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('kv');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  out.idbBefore = await new Promise(resolve => {
    const get = db.transaction('kv').objectStore('kv').get('k');
    get.onsuccess = () => resolve(get.result ?? null);
    get.onerror = () => resolve(null);
  });
  await new Promise((resolve, reject) => {
    const tx = db.transaction('kv', 'readwrite');
    tx.objectStore('kv').put('stored', 'k');
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  db.close();
  // Our windows never leave the asset origin, and open no others.
  out.popup = window.open('vemora://app/index.html') === null ? 'refused' : 'opened';
  location.href = 'http://127.0.0.1:9/elsewhere';
  await new Promise(resolve => setTimeout(resolve, 300));
  out.stayed = location.origin;
  return JSON.stringify(out);
)JS";

// Lives as a static in run_page_probe, so the pointer handed to the GLib callbacks stays valid for
// the whole run; app is filled in by setup before any load can finish.
struct PageProbe {
  shell::Application* app = nullptr;
  bool ran = false;
};

// Ends the probe with exactly one stdout line: the JSON text the script returned, or an error
// object, which also sets exit code 1.
void on_checks_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<PageProbe*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::cout << "{\"error\": \"" << (error ? error->message : "no result") << "\"}" << std::endl;
    if (error) g_error_free(error);
    probe->app->exit(1);
    return;
  }
  char* text = jsc_value_to_string(value);
  std::cout << text << std::endl;
  g_free(text);
  g_object_unref(value);
  // Leave the web process a moment to write its storage out.
  g_timeout_add(
      500,
      +[](gpointer p) -> gboolean {
        static_cast<PageProbe*>(p)->app->exit(0);
        return G_SOURCE_REMOVE;
      },
      probe);
}

// Later load events, such as those from the script's own navigation attempt, come after ran is
// set, so the checks run only on the first finished load.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<PageProbe*>(data);
  if (event != WEBKIT_LOAD_FINISHED || probe->ran) return;
  probe->ran = true;
  // A length of -1 means the body is NUL-terminated; no arguments, world name, source URI or
  // cancellable are passed.
  webkit_web_view_call_async_javascript_function(view, kPageChecks, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_checks_done, probe);
}

// Uses the same context and spec as the real start-up and only replaces setup. It returns the code
// given to app.exit, or 2 when run_application itself fails.
int run_page_probe() {
  auto context = vemora::build_app_context(vemora::packed_web_assets(), shell::decode_icon, commands()->grants());
  static PageProbe probe;
  shell::AppSpec spec = vemora::context_spec(context);
  // Captures nothing: the static probe is reachable without a capture, and this lambda and both
  // timer callbacks share it.
  spec.setup = [](shell::Application& app) -> shell::Status {
    probe.app = &app;
    // A missing main window, or one that is not the GTK shell's, fails setup instead of running
    // without the load hook.
    auto* window = dynamic_cast<shell::gtk::GtkShellWindow*>(app.get_window("main"));
    if (!window) return shell::fail("no main window");
    g_signal_connect(window->web_view(), "load-changed", G_CALLBACK(on_load_changed), &probe);
    // A watchdog: if no load finishes within 60 seconds, the run still ends with a single error
    // line and exit code 1.
    g_timeout_add_seconds(
        60,
        +[](gpointer) -> gboolean {
          std::cout << "{\"error\": \"the page did not finish loading\"}" << std::endl;
          probe.app->exit(1);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return {};
  };
  auto result = shell::run_application(std::move(spec));
  if (!result) {
    std::cerr << result.error() << "\n";
    return 2;
  }
  return *result;
}

}  // namespace

// Any arguments other than exactly one known mode print the usage and return 2.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "no-icon") == 0) {
    auto context = vemora::build_app_context(vemora::packed_web_assets(), shell::decode_icon, commands()->grants());
    // Dropping the icon after the context is built leaves everything else as run_app would
    // normally receive it.
    context.default_icon.reset();
    return vemora::run_app(std::move(context), commands());
  }
  if (argc == 2 && std::strcmp(argv[1], "page") == 0) return run_page_probe();
  std::cerr << "usage: foundation_probe no-icon|page\n";
  return 2;
}
