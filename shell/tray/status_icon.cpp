// The icon as a GtkStatusIcon, for panels with an XEmbed system tray. GTK
// reports the mouse buttons on the icon directly; the menu opens from the
// right button ("popup-menu").
#include "base/pixbuf.h"
#include "tray_icons.h"
#include "tray_menu.h"

// Silences deprecation warnings up to the matching END at the bottom of the file, since
// GtkStatusIcon and gtk_menu_popup are deprecated GTK calls.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::tray {
namespace {

// GDK numbers buttons 1 left, 2 middle and 3 right; any other number, such as 8, is reported as
// Left.
MouseButton button_of(guint button) {
  if (button == 3) return MouseButton::Right;
  if (button == 2) return MouseButton::Middle;
  return MouseButton::Left;
}

class StatusIcon final : public TrayIcon {
 public:
  // popup_ is built from spec_.menu after the move, which holds only because spec_ is declared
  // before popup_.
  explicit StatusIcon(TrayIconSpec spec)
      : spec_(std::move(spec)), popup_(spec_.menu, [this](const std::string& id) {
          if (spec_.on_menu) spec_.on_menu(id);
        }) {
    icon_ = glib::Ref<GtkStatusIcon>::adopt(gtk_status_icon_new());
    if (auto picture = pixbuf_from_icon(spec_.icon)) gtk_status_icon_set_from_pixbuf(icon(), picture.get());
    gtk_status_icon_set_tooltip_text(icon(), spec_.tooltip.c_str());
    gtk_status_icon_set_title(icon(), spec_.tooltip.c_str());
    g_signal_connect(icon(), "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon(), "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(icon(), "popup-menu", G_CALLBACK(on_popup_menu), this);
    // With menu_on_left_click, a left click, which GTK reports as activate, also opens the menu as
    // if button 1 was pressed.
    if (spec_.menu_on_left_click) g_signal_connect(icon(), "activate", G_CALLBACK(on_activate), this);
    gtk_status_icon_set_visible(icon(), TRUE);
  }

  ~StatusIcon() override {
    // Disconnecting first keeps any signal from reaching this object while it is being destroyed.
    g_signal_handlers_disconnect_by_data(icon(), this);
    gtk_status_icon_set_visible(icon(), FALSE);
  }

  const std::string& id() const override { return spec_.id; }
  // Docked in an XEmbed tray (GTK docks it by itself when a tray starts later).
  bool shown() const override { return gtk_status_icon_is_embedded(icon()); }

 private:
  void report(TrayIconEvent event) {
    if (spec_.on_icon) spec_.on_icon(event);
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* icon = static_cast<StatusIcon*>(self);
    // GDK reports a double click as two plain presses and then a 2BUTTON_PRESS, so this gives
    // Click Down twice followed by DoubleClick Down; triple presses are ignored.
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
    // gtk_status_icon_position_menu places the menu beside the icon, using the button and time GTK
    // passed with the signal.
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
  GtkStatusIcon* icon() const { return icon_.get(); }
  glib::Ref<GtkStatusIcon> icon_;
};

}  // namespace

// Never fails: the Result always holds the new icon.
Result<std::unique_ptr<TrayIcon>> make_status_icon(TrayIconSpec spec) {
  return std::unique_ptr<TrayIcon>(std::make_unique<StatusIcon>(std::move(spec)));
}

}  // namespace shell::tray

G_GNUC_END_IGNORE_DEPRECATIONS
