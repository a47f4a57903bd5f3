/*
 * Builds a GTK popup menu with one label per item, greyed out when the item is disabled.
 * Activating an entry hands that item's id to on_choice, and popup shows the menu at the pointer.
 */
#include "tray_menu.h"

namespace shell::tray {

PopupMenu::PopupMenu(const std::vector<MenuItem>& items, std::function<void(const std::string&)> on_choice)
    : on_choice_(std::move(on_choice)) {
  menu_ = glib::Ref<GtkMenu>::sink(GTK_MENU(gtk_menu_new()));
  for (const auto& item : items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    // Each Choice lives in its own heap box, so the pointer given to the signal stays valid as
    // choices_ grows.
    choices_.push_back(std::make_unique<Choice>(Choice{this, item.id}));
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), choices_.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
    gtk_widget_show(widget);
  }
}

PopupMenu::~PopupMenu() { gtk_widget_destroy(GTK_WIDGET(menu_.get())); }

void PopupMenu::on_activate(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<Choice*>(data);
  // With no callback set, a choice does nothing.
  if (choice->owner->on_choice_) choice->owner->on_choice_(choice->id);
}

void PopupMenu::popup(guint button, guint32 activate_time) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(menu_.get(), nullptr, nullptr, nullptr, nullptr, button, activate_time);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace shell::tray
