// Opens files with their default application through GIO, and shows a file in
// its folder through the file manager's D-Bus interface, falling back to
// opening the folder where no file manager answers it. No path ever reaches a
// command line.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "base/glib_handles.h"
#include "shell/opener.h"

namespace shell {
namespace {

// Long enough for a file manager that D-Bus starts first.
constexpr int kFileManagerTimeoutMs = 60000;

Result<std::string> uri_of(const std::filesystem::path& path) {
  glib::Error error;
  glib::CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) return fail(error.message("not an absolute path"));
  return std::string(uri.get());
}

Status launch_default(const std::string& uri) {
  glib::Ref<GAppLaunchContext> context;
  if (GdkDisplay* display = gdk_display_get_default())
    context = glib::Ref<GAppLaunchContext>::adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  glib::Error error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), error.out()))
    return fail(error.message("no application opens this file"));
  return {};
}

// Whether a failed ShowItems call means no file manager will show the file:
// none serves the name (or the bus went away), or the one that does refused.
// A call that timed out may still be answered, and the file manager may yet
// open its window: opening the folder as well would show two, so that is
// answered as not shown without opening the folder.
bool nobody_shows(const glib::Error& error) {
  return !error.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT) && !error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED) &&
         !error.matches(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) && !error.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) &&
         !error.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

struct PendingReveal {
  std::string folder_uri;
  std::function<void(Status)> done;
};

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  glib::Error error;
  auto reply = glib::Variant::take(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  if (reply) return pending->done({});
  if (!nobody_shows(error)) return pending->done(fail(error.message("the file manager did not answer")));
  const std::string why = error.message("the file manager refused");
  auto opened = launch_default(pending->folder_uri);
  pending->done(opened ? Status{} : fail(why + "; " + opened.error()));
}

class GioOpener final : public Opener {
 public:
  Status open_path(const std::filesystem::path& path) override {
    auto uri = uri_of(path);
    if (!uri) return std::unexpected(uri.error());
    return launch_default(*uri);
  }

  // Asks the file manager and waits for its answer on the main loop (it may
  // take seconds to start); the folder is opened instead once it is known
  // that no file manager will show the file.
  void reveal_path(const std::filesystem::path& path, std::function<void(Status)> done) override {
    auto uri = uri_of(path);
    if (!uri) return done(std::unexpected(uri.error()));
    auto folder = uri_of(path.parent_path());
    if (!folder) return done(std::unexpected(folder.error()));
    glib::Error error;
    auto bus = glib::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
      auto opened = launch_default(*folder);
      return done(opened ? Status{} : fail(error.message("no session bus") + "; " + opened.error()));
    }
    const gchar* uris[] = {uri->c_str(), nullptr};
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, on_shown,
                           new PendingReveal{*folder, std::move(done)});
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<GioOpener>(); }

}  // namespace shell
