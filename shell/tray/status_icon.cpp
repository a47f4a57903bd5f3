// The icon as a GtkStatusIcon, for panels with an XEmbed system tray. GTK
// reports the mouse buttons on the icon directly; the menu opens from the
// right button ("popup-menu").
#include "tray_icons.h"
#include "tray_menu.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::tray {
namespace {

MouseButton button_of(guint button) {
  if (button == 3) return MouseButton::Right;
  if (button == 2) return MouseButton::Middle;
  return MouseButton::Left;
}

class StatusIcon final : public TrayIcon {
 public:
  explicit StatusIcon(TrayIconSpec spec)
      : spec_(std::move(spec)), popup_(spec_.menu, [this](const std::string& id) {
          if (spec_.on_menu) spec_.on_menu(id);
        }) {
    icon_ = gtk_status_icon_new();
    if (GdkPixbuf* picture = pixbuf()) {
      gtk_status_icon_set_from_pixbuf(icon_, picture);
      g_object_unref(picture);
    }
    gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
    gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    if (spec_.menu_on_left_click) g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }

  ~StatusIcon() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }

  const std::string& id() const override { return spec_.id; }

 private:
  GdkPixbuf* pixbuf() const {
    const auto& icon = spec_.icon;
    const std::size_t bytes = static_cast<std::size_t>(icon.width) * icon.height * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < bytes) return nullptr;
    GBytes* data = g_bytes_new(icon.rgba.data(), bytes);
    GdkPixbuf* picture = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                   static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
    g_bytes_unref(data);
    return picture;
  }

  void report(TrayIconEvent event) {
    if (spec_.on_icon) spec_.on_icon(event);
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* icon = static_cast<StatusIcon*>(self);
    if (event->type == GDK_2BUTTON_PRESS) {
      icon->report({TrayIconEvent::Kind::DoubleClick, button_of(event->button), MouseButtonState::Down});
    } else if (event->type == GDK_BUTTON_PRESS) {
      icon->report({TrayIconEvent::Kind::Click, button_of(event->button), MouseButtonState::Down});
    }
    return FALSE;  // GTK goes on to "activate" / "popup-menu"
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    static_cast<StatusIcon*>(self)->report(
        {TrayIconEvent::Kind::Click, button_of(event->button), MouseButtonState::Up});
    return FALSE;
  }

  static void on_popup_menu(GtkStatusIcon* status_icon, guint button, guint activate_time, gpointer self) {
    auto* icon = static_cast<StatusIcon*>(self);
    gtk_menu_popup(icon->popup_.menu(), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button,
                   activate_time);
  }

  static void on_activate(GtkStatusIcon* status_icon, gpointer self) {
    auto* icon = static_cast<StatusIcon*>(self);
    gtk_menu_popup(icon->popup_.menu(), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, 1,
                   gtk_get_current_event_time());
  }

  TrayIconSpec spec_;
  PopupMenu popup_;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> make_status_icon(TrayIconSpec spec) {
  return std::unique_ptr<TrayIcon>(std::make_unique<StatusIcon>(std::move(spec)));
}

}  // namespace shell::tray

G_GNUC_END_IGNORE_DEPRECATIONS
