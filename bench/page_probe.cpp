// The program as it starts (same commands, context, setup and packed client)
// with a script channel into its main window's page, for the signed-in
// benchmark: each line read on standard input runs in the page as the body
// of an async function; its result comes back on standard output as one line
// "PROBE {"ok": <JSON of the result>}" or "PROBE {"error": text}".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/main_window.h"
#include "app/setup.h"
#include "app/shell_description.h"
#include "application/gtk_shell.h"
#include "bridge/invoke_handler.h"
#include "bridge/workers.h"
#include "clipboard/attachment_handles.h"
#include "context/app_context.h"
#include "shell/icon_decode.h"
#include "shell/runner.h"

namespace {

// Set in setup before the stdin watch is added, so on_stdin never runs without a view.
WebKitWebView* g_view = nullptr;

// std::endl flushes, so a reader on the other end of a pipe gets each answer line at once.
void answer(const nlohmann::json& line) { std::cout << "PROBE " << line.dump() << std::endl; }

// A null value means the call failed or the script threw. The GError text, when present, becomes
// the "error" answer.
void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    answer({{"error", error ? error->message : "no result"}});
    if (error) g_error_free(error);
    return;
  }
  // An undefined result stays JSON null. Other values go through compact JSON text, parsed with
  // exceptions off, so unparsable text does not throw.
  nlohmann::json out = nullptr;
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text) out = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  g_object_unref(value);
  answer({{"ok", out}});
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer) {
  // A hang-up or error removes the watch, after which no further lines are read.
  if (condition & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) return G_SOURCE_REMOVE;
  // Other statuses, such as a read that would block, keep the watch so the line is tried again.
  if (status != G_IO_STATUS_NORMAL || !line) return G_SOURCE_CONTINUE;
  std::string body(line, length);
  g_free(line);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  if (body.empty()) return G_SOURCE_CONTINUE;
  // Each line becomes the body of an async function called with no arguments. Answers carry no id,
  // so a reader sees them in the order the scripts finish.
  webkit_web_view_call_async_javascript_function(g_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_script_done, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  using namespace vemora;
  // The registry is shared: its grants go into the context now, and the pointer is moved into the
  // dispatcher only near the end.
  auto commands = std::make_shared<const CommandRegistry>(application_commands());
  AppContext context = build_app_context(packed_web_assets(), shell::decode_icon, commands->grants());
  shell::AppSpec spec;
  describe_shell(spec);
  spec.identifier = context.identifier;
  // The lambda holds its own copy of the server pointer, so the asset server stays alive as long
  // as spec.assets does.
  spec.assets = [server = context.assets](std::string_view path, std::string_view origin) {
    return server->serve(path, origin);
  };
  spec.windows = context.windows;
  spec.permissions = context.permissions;
  spec.default_icon = context.default_icon;
  spec.on_second_instance = on_second_instance;
  spec.manage_state = [](shell::StateRegistry& state) {
    state.manage(std::make_shared<AttachmentHandles>());
    state.manage(std::make_shared<Workers>());
  };
  spec.setup = [](shell::Application& app) -> shell::Status {
    if (auto done = setup_app(app); !done) return done;
    // Yields null if there is no "main" window or it is not a GTK shell window, which ends setup
    // with a failure.
    auto* window = dynamic_cast<shell::gtk::GtkShellWindow*>(app.get_window("main"));
    if (!window) return shell::fail("page probe: no main window");
    g_view = window->web_view();
    // Descriptor 0 is standard input. The watch holds its own reference to the channel, so
    // dropping ours here keeps it alive.
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_io_channel_unref(input);
    return {};
  };
  spec.dispatcher = make_invoke_handler(std::move(commands));
  spec.on_window_event = on_main_window_event;
  auto result = shell::run_application(std::move(spec));
  if (!result) {
    std::fprintf(stderr, "page probe: %s\n", result.error().c_str());
    // A failure to run exits with 101; otherwise the program exits with the status run_application
    // returned.
    return 101;
  }
  return *result;
}
