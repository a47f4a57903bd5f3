// One running instance per user session: the first launch registers the
// application id on the session bus and runs; a later launch hands its
// command line over to the running one and ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "application/gtk_shell.h"
#include "base/glib_handles.h"

namespace shell::gtk {
namespace {

// The time of the action that started the later launch, from the startup id
// its launcher gave it ("..._TIME<time>"); GDK_CURRENT_TIME when it has none.
guint32 startup_time(GApplicationCommandLine* command_line) {
  auto data = glib::Variant::take(g_application_command_line_get_platform_data(command_line));
  const char* id = nullptr;
  if (!data || !g_variant_lookup(data.get(), "desktop-startup-id", "&s", &id) || !id) return GDK_CURRENT_TIME;
  const char* time = std::strstr(id, "_TIME");
  if (!time) return GDK_CURRENT_TIME;
  return guint32(std::strtoul(time + 5, nullptr, 10));
}

}  // namespace

Result<int> GtkShellApplication::run() {
  if (!spec_.program_name.empty()) g_set_prgname(spec_.program_name.c_str());
  // X11 first, XWayland on a Wayland session: GTK 3 on Wayland ignores
  // window positions, keep-above, skip-taskbar and the work area. Wayland
  // only where there is no X server at all; GDK_BACKEND still decides when set.
  gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open the display") + (display ? std::string(" ") + display : std::string()) +
                ": a graphical session is needed");
  }
  if (!g_application_id_is_valid(spec_.identifier.c_str())) return fail("invalid application id " + spec_.identifier);

  gapp_ = glib::Ref<GtkApplication>::adopt(
      gtk_application_new(spec_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(gapp_.get(), "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
                     static_cast<GtkShellApplication*>(data)->on_command_line(command_line);
                     return 0;
                   }),
                   this);

  // Registered first: when another instance already runs, it gets this
  // launch and we stop without opening anything. Without a session bus the
  // program runs on its own.
  glib::Error error;
  if (!g_application_register(G_APPLICATION(gapp_.get()), nullptr, error.out())) {
    return fail(error.message("cannot register the application"));
  }

  std::string program = spec_.program_name.empty() ? spec_.identifier : spec_.program_name;
  char* argv[] = {program.data(), nullptr};
  if (g_application_get_is_remote(G_APPLICATION(gapp_.get()))) {
    g_application_run(G_APPLICATION(gapp_.get()), 1, argv);
    return 0;
  }

  if (spec_.manage_state) spec_.manage_state(state_);
  const int status = g_application_run(G_APPLICATION(gapp_.get()), 1, argv);
  loop_ended_ = true;
  tearing_down_ = true;
  if (status != 0 && exit_code_ == 0) return fail("the event loop failed");
  return exit_code_.load();
}

void GtkShellApplication::on_command_line(GApplicationCommandLine* command_line) {
  if (started_) {
    std::vector<std::string> args;
    int argc = 0;
    glib::Strv argv(g_application_command_line_get_arguments(command_line, &argc));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
    const char* cwd = g_application_command_line_get_cwd(command_line);
    activation_time_ = startup_time(command_line);
    if (spec_.on_second_instance) spec_.on_second_instance(*this, args, cwd ? cwd : "");
    activation_time_ = GDK_CURRENT_TIME;
    return;
  }
  started_ = true;
  g_application_hold(G_APPLICATION(gapp_.get()));
  if (auto started = start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    std::fflush(stderr);
    exit(kStartupFailureExitCode);
  }
}

}  // namespace shell::gtk
