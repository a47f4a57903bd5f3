// Opens files with their default application through GIO, and shows a file in
// its folder through the file manager's D-Bus interface, falling back to
// opening the folder. No path ever reaches a command line.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <string>

#include "shell/opener.h"

namespace shell {
namespace {

constexpr int kFileManagerTimeoutMs = 5000;

std::string take_message(GError*& error, const char* fallback) {
  std::string why = error ? error->message : fallback;
  g_clear_error(&error);
  return why;
}

Result<std::string> uri_of(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fail(take_message(error, "not an absolute path"));
  std::string out(uri);
  g_free(uri);
  return out;
}

Status launch_default(const std::string& uri) {
  GAppLaunchContext* context = nullptr;
  if (GdkDisplay* display = gdk_display_get_default())
    context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  if (context) g_object_unref(context);
  if (!ok) return fail(take_message(error, "no application opens this file"));
  return {};
}

Status show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(take_message(error, "no session bus"));
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) return fail(take_message(error, "the file manager did not answer"));
  g_variant_unref(reply);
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
