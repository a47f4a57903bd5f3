// Picks the kind of notification-area icon the desktop can show: a
// StatusNotifierItem when a watcher runs on the session bus (KDE Plasma,
// GNOME with the AppIndicator extension, Xfce, Cinnamon, MATE, LXQt, ...),
// else a GtkStatusIcon for an XEmbed tray.
#include <gio/gio.h>

#include "base/glib_handles.h"
#include "tray_backend.h"
#include "tray_icons.h"

namespace shell {

Result<std::unique_ptr<TrayIcon>> make_system_tray_icon(TrayIconSpec spec) {
  auto bus = glib::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return tray::make_status_icon(std::move(spec));
  Result<std::unique_ptr<TrayIcon>> icon = fail("");
  if (tray::has_status_notifier_watcher(bus.get())) {
    TrayIconSpec copy = spec;
    icon = tray::make_status_notifier_icon(bus.get(), std::move(copy));
  }
  if (icon) return icon;
  return tray::make_status_icon(std::move(spec));
}

}  // namespace shell
