// The real program (same context, commands, setup and packed client) with two
// additions for host tests that must look into the page:
//   - each line read on standard input is run in the main window's page as the
//     body of an async function; its result comes back on standard output as
//     one line "PROBE {"ok": <JSON of the result>}" or "PROBE {"error": text}";
//   - a small window titled "page-probe-decoy" that a test activates to take
//     the keyboard focus away from the main window;
//   - with PAGE_PROBE_MOCK_CAPTURE set, WebKit's mock capture devices in place
//     of the computer's microphones;
//   - the line "!new-web-process" ends the main window's web process and
//     loads its page again in a new one (answered {"ok": true} at once);
//   - the line "!choose-file <path>" answers the page's next file chooser
//     with that file, as if the user had picked it (answered {"ok": true}).
// Input and focus changes come from outside (xdotool), so the page sees
// trusted events and the window's real focus changes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_main.h"
#include "app/commands.h"
#include "application/gtk_shell.h"
#include "shell/icon_decode.h"
#include "shell/runner.h"

namespace {

WebKitWebView* g_view = nullptr;
std::string g_chosen_file;  // for the next file chooser, when set

gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  if (g_chosen_file.empty()) return FALSE;  // WebKit's own dialog
  const gchar* files[] = {g_chosen_file.c_str(), nullptr};
  webkit_file_chooser_request_select_files(request, files);
  g_chosen_file.clear();
  return TRUE;
}

void answer(const nlohmann::json& line) { std::cout << "PROBE " << line.dump() << std::endl; }

void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    answer({{"error", error ? error->message : "no result"}});
    if (error) g_error_free(error);
    return;
  }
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
  if (condition & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) return G_SOURCE_REMOVE;
  if (status != G_IO_STATUS_NORMAL || !line) return G_SOURCE_CONTINUE;
  std::string body(line, length);
  g_free(line);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  if (body.empty()) return G_SOURCE_CONTINUE;
  if (body == "!new-web-process") {
    webkit_web_view_terminate_web_process(g_view);
    webkit_web_view_reload(g_view);
    answer({{"ok", true}});
    return G_SOURCE_CONTINUE;
  }
  if (body.rfind("!choose-file ", 0) == 0) {
    g_chosen_file = body.substr(std::string("!choose-file ").size());
    answer({{"ok", true}});
    return G_SOURCE_CONTINUE;
  }
  webkit_web_view_call_async_javascript_function(g_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_script_done, nullptr);
  return G_SOURCE_CONTINUE;
}

shell::Status attach_probe(shell::Application& app) {
  auto* window = dynamic_cast<shell::gtk::GtkShellWindow*>(app.get_window("main"));
  if (!window) return shell::fail("page probe: no main window");
  g_view = window->web_view();
  g_signal_connect(g_view, "run-file-chooser", G_CALLBACK(on_file_chooser), nullptr);
  // Voice tests record from WebKit's generated microphone rather than a sound device.
  if (std::getenv("PAGE_PROBE_MOCK_CAPTURE")) {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(g_view), TRUE);
  }

  GtkWidget* decoy = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(decoy), "page-probe-decoy");
  gtk_window_set_default_size(GTK_WINDOW(decoy), 240, 160);
  gtk_window_move(GTK_WINDOW(decoy), 1500, 40);
  // Closing it must not end anything of the program's.
  g_signal_connect(decoy, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  gtk_widget_show_all(decoy);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  g_io_channel_unref(input);
  return {};
}

}  // namespace

int main() {
  auto commands = std::make_shared<const vemora::CommandRegistry>(vemora::application_commands());
  auto spec = vemora::app_spec(
      vemora::build_app_context(vemora::packed_web_assets(), shell::decode_icon, commands->grants()), commands);
  auto setup = spec.setup;
  spec.setup = [setup](shell::Application& app) -> shell::Status {
    if (auto done = setup(app); !done) return done;
    return attach_probe(app);
  };
  return vemora::run_spec(std::move(spec));
}
