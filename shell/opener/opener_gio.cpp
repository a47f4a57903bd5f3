// Opens files with their default application through GIO, and shows a file in
// its folder through the file manager's D-Bus interface, falling back to
// opening the folder. No path ever reaches a command line.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <string>

#include "base/glib_handles.h"
#include "shell/opener.h"

namespace shell {
namespace {

constexpr int kFileManagerTimeoutMs = 5000;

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

Status show_items(const std::string& uri) {
  glib::Error error;
  auto bus = glib::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return fail(error.message("no session bus"));
  const gchar* uris[] = {uri.c_str(), nullptr};
  auto reply = glib::Variant::take(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr,
      error.out()));
  if (!reply) return fail(error.message("the file manager did not answer"));
  return {};
}

class GioOpener final : public Opener {
 public:
  Status open_path(const std::filesystem::path& path) override {
    auto uri = uri_of(path);
    if (!uri) return std::unexpected(uri.error());
    return launch_default(*uri);
  }

  Status reveal_path(const std::filesystem::path& path) override {
    auto uri = uri_of(path);
    if (!uri) return std::unexpected(uri.error());
    auto shown = show_items(*uri);
    if (shown) return {};
    auto folder = uri_of(path.parent_path());
    if (!folder) return std::unexpected(folder.error());
    auto opened = launch_default(*folder);
    if (!opened) return fail(shown.error() + "; " + opened.error());
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<GioOpener>(); }

}  // namespace shell
