// Writes one local-storage value of the packed client's origin, the way a
// user's earlier session would have left it, for host tests that need a
// stored preference before the program starts:
//   page_storage_probe <key> <value>
// Opens the main window on the packed client with the program's own context
// (same origin, same data folders), stores the value, reads it back on
// standard output and exits 0. The program itself must not be running: it
// is single-instance and would take the launch over.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/commands.h"
#include "app/shell_description.h"
#include "context/app_context.h"
#include "application/gtk_shell.h"
#include "shell/runner.h"
#include "shell/icon_decode.h"

namespace {

const char* kStore = R"JS(
  localStorage.setItem(key, value);
  return localStorage.getItem(key);
)JS";

struct Probe {
  shell::Application* app = nullptr;
  std::string key, value;
  bool ran = false;
};

Probe probe;

void on_stored(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::cerr << "storing failed: " << (error ? error->message : "no result") << std::endl;
    if (error) g_error_free(error);
    probe.app->exit(1);
    return;
  }
  char* text = jsc_value_to_string(value);
  std::cout << text << std::endl;
  g_free(text);
  g_object_unref(value);
  // Leave the web process a moment to write its storage out.
  g_timeout_add(500, +[](gpointer) -> gboolean {
    probe.app->exit(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || probe.ran) return;
  probe.ran = true;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "key", g_variant_new_string(probe.key.c_str()));
  g_variant_builder_add(&args, "{sv}", "value", g_variant_new_string(probe.value.c_str()));
  webkit_web_view_call_async_javascript_function(view, kStore, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, on_stored, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: page_storage_probe <key> <value>\n";
    return 2;
  }
  probe.key = argv[1];
  probe.value = argv[2];
  auto context = vemora::build_app_context(vemora::packed_web_assets(), shell::decode_icon, vemora::application_commands().grants());
  shell::AppSpec spec;
  vemora::describe_shell(spec);
  spec.identifier = context.identifier;
  spec.assets = [server = context.assets](std::string_view path, std::string_view origin) {
    return server->serve(path, origin);
  };
  spec.windows = context.windows;
  spec.permissions = context.permissions;
  spec.default_icon = context.default_icon;
  spec.setup = [](shell::Application& app) -> shell::Status {
    probe.app = &app;
    auto* window = dynamic_cast<shell::gtk::GtkShellWindow*>(app.get_window("main"));
    if (!window) return shell::fail("no main window");
    g_signal_connect(window->web_view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_timeout_add_seconds(60, +[](gpointer) -> gboolean {
      std::cerr << "the page did not finish loading" << std::endl;
      probe.app->exit(1);
      return G_SOURCE_REMOVE;
    }, nullptr);
    return {};
  };
  auto result = shell::run_application(std::move(spec));
  if (!result) {
    std::cerr << result.error() << "\n";
    return 2;
  }
  return *result;
}
