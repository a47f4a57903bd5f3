// Picks the kind of notification-area icon the desktop can show, and keeps
// picking it: a StatusNotifierItem while a watcher runs on the session bus
// (KDE Plasma, GNOME with the AppIndicator extension, Xfce, Cinnamon, MATE,
// LXQt, ...), else a GtkStatusIcon for an XEmbed tray. A panel that starts
// after the program (at login) or ends while it runs moves the icon over.
#include <gio/gio.h>

#include "base/glib_handles.h"
#include "tray_backend.h"
#include "tray_icons.h"

namespace shell {
namespace {

class SystemTrayIcon final : public TrayIcon {
 public:
  SystemTrayIcon(glib::Ref<GDBusConnection> bus, TrayIconSpec spec) : bus_(std::move(bus)), spec_(std::move(spec)) {}
  ~SystemTrayIcon() override {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  }

  Status start() {
    if (!bus_) return show_as_status_icon();
    auto shown = tray::has_status_notifier_watcher(bus_.get()) ? show_as_item() : show_as_status_icon();
    if (!shown) return shown;
    watch_id_ = g_bus_watch_name_on_connection(bus_.get(), tray::kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, this, nullptr);
    return {};
  }

  const std::string& id() const override { return spec_.id; }
  bool shown() const override { return shown_ && shown_->shown(); }
  bool is_item() const { return is_item_; }

 private:
  Status show_as_item() {
    auto item = tray::make_status_notifier_icon(bus_.get(), spec_);
    if (!item) return show_as_status_icon();  // still an icon, of the other kind
    shown_ = std::move(*item);
    is_item_ = true;
    return {};
  }

  Status show_as_status_icon() {
    shown_.reset();  // the item leaves the bus first
    auto icon = tray::make_status_icon(spec_);
    if (!icon) return fail(icon.error());
    shown_ = std::move(*icon);
    is_item_ = false;
    return {};
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<SystemTrayIcon*>(self);
    if (!tray->is_item_) (void)tray->show_as_item();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<SystemTrayIcon*>(self);
    if (tray->is_item_) (void)tray->show_as_status_icon();
  }

  glib::Ref<GDBusConnection> bus_;
  TrayIconSpec spec_;
  std::unique_ptr<TrayIcon> shown_;
  bool is_item_ = false;
  guint watch_id_ = 0;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> make_system_tray_icon(TrayIconSpec spec) {
  auto bus = glib::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  auto icon = std::make_unique<SystemTrayIcon>(std::move(bus), std::move(spec));
  if (auto started = icon->start(); !started) return fail(started.error());
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

std::string_view tray_icon_kind(const TrayIcon& icon) {
  const auto* tray = dynamic_cast<const SystemTrayIcon*>(&icon);
  return tray && tray->is_item() ? "status-notifier" : "xembed";
}

}  // namespace shell
