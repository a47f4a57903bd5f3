#pragma once
// The two kinds of notification-area icon behind make_system_tray_icon:
// a StatusNotifierItem for panels that run a StatusNotifierWatcher on the
// session bus, and a GtkStatusIcon for panels with an XEmbed tray.
#include <gio/gio.h>

#include <memory>

#include "shell/tray.h"

namespace shell::tray {

// The service name and object path under which a watcher knows the icons.
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

// True when a StatusNotifierWatcher owns its name on `bus`.
bool has_status_notifier_watcher(GDBusConnection* bus);

Result<std::unique_ptr<TrayIcon>> make_status_notifier_icon(GDBusConnection* bus, TrayIconSpec spec);
Result<std::unique_ptr<TrayIcon>> make_status_icon(TrayIconSpec spec);

}  // namespace shell::tray
