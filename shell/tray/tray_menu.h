#pragma once
// The icon's menu as a GTK popup menu, for the panels that leave drawing the
// menu to the program.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/glib_handles.h"
#include "shell/tray.h"

namespace shell::tray {

class PopupMenu {
 public:
  PopupMenu(const std::vector<MenuItem>& items, std::function<void(const std::string&)> on_choice);
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  GtkMenu* menu() const { return menu_.get(); }
  // Opens the menu at the pointer.
  void popup(guint button, guint32 activate_time);

 private:
  struct Choice {
    PopupMenu* owner;
    std::string id;
  };
  static void on_activate(GtkMenuItem*, gpointer data);

  glib::Ref<GtkMenu> menu_;
  std::vector<std::unique_ptr<Choice>> choices_;
  std::function<void(const std::string&)> on_choice_;
};

}  // namespace shell::tray
