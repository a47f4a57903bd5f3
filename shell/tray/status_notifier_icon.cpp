// The icon as a StatusNotifierItem of our own on the session bus, with its
// menu exported as a dbusmenu. The panel draws both; it reports a primary
// click as Activate, a middle click as SecondaryActivate, and shows the
// exported menu itself on a right click (or asks us through ContextMenu).
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include "base/glib_handles.h"
#include "dbus_interfaces.h"
#include "tray_icons.h"
#include "tray_menu.h"
#include "tray_pixmap.h"

namespace shell::tray {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The menu is taken from spec_ and never rebuilt here, so every GetLayout reply carries this one
// revision.
constexpr guint32 kLayoutRevision = 1;

using IterPtr = glib::Owned<GVariantIter, g_variant_iter_free>;

// Returns the named interface with a reference of its own, so it survives the node's unref at
// scope end; nullptr when the XML does not parse or lacks the interface.
GDBusInterfaceInfo* interface_info(const char* xml, const char* name) {
  glib::Owned<GDBusNodeInfo, g_dbus_node_info_unref> node(g_dbus_node_info_new_for_xml(xml, nullptr));
  if (!node) return nullptr;
  // Kept for the life of the process.
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node.get(), name);
  if (info != nullptr) g_dbus_interface_info_ref(info);
  return info;
}

GDBusInterfaceInfo* item_info() {
  // Parsed once on first call and kept, failure included, so every start after a bad parse fails
  // the same way.
  static GDBusInterfaceInfo* info = interface_info(status_notifier_item_xml(), kItemInterface);
  return info;
}
GDBusInterfaceInfo* menu_info() {
  static GDBusInterfaceInfo* info = interface_info(dbusmenu_xml(), kMenuInterface);
  return info;
}

// Exports the item and its menu on the given bus under a service name of its own, announces that
// name to the watcher, and forwards panel clicks and menu choices to spec_'s callbacks.
class StatusNotifierIcon final : public TrayIcon {
 public:
  // Gives each icon its own bus name, e.g. org.kde.StatusNotifierItem-4242-1 for the first icon
  // made by process 4242; the counter is atomic so icons built on different threads never share a
  // number.
  StatusNotifierIcon(GDBusConnection* bus, TrayIconSpec spec)
      : bus_(glib::Ref<GDBusConnection>::share(bus)),
        spec_(std::move(spec)),
        popup_(spec_.menu, [this](const std::string& id) { choose(id); }) {
    static std::atomic<int> counter{0};
    service_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }

  // Releases only what start managed to set up; an id of 0 means that step never ran or failed.
  ~StatusNotifierIcon() override {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (own_id_ != 0) g_bus_unown_name(own_id_);
    if (item_registration_ != 0) g_dbus_connection_unregister_object(bus(), item_registration_);
    if (menu_registration_ != 0) g_dbus_connection_unregister_object(bus(), menu_registration_);
  }

  const std::string& id() const override { return spec_.id; }
  // Made only while a watcher runs, which stands for the panel showing it.
  bool shown() const override { return true; }

  // Registers both objects, then asks for the service name and watches for the watcher. The item
  // is announced once the name is owned and a watcher is seen, in whichever order these come. A
  // failure after the item is registered leaves the unregistering to the destructor.
  Status start() {
    if (item_info() == nullptr || menu_info() == nullptr) return fail("the icon's D-Bus interfaces are malformed");
    static const GDBusInterfaceVTable item_vtable = {on_item_call, on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {on_menu_call, on_menu_property, nullptr, {}};
    glib::Error error;
    item_registration_ =
        g_dbus_connection_register_object(bus(), kItemPath, item_info(), &item_vtable, this, nullptr, error.out());
    if (item_registration_ == 0) return fail(error.message("unknown D-Bus error"));
    menu_registration_ =
        g_dbus_connection_register_object(bus(), kMenuPath, menu_info(), &menu_vtable, this, nullptr, error.out());
    if (menu_registration_ == 0) return fail(error.message("unknown D-Bus error"));
    own_id_ = g_bus_own_name_on_connection(bus(), service_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                           nullptr, this, nullptr);
    // Registers again whenever a watcher (re)appears, e.g. after a panel restart.
    watch_id_ = g_bus_watch_name_on_connection(bus(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                               nullptr, this, nullptr);
    return {};
  }

 private:
  // Does nothing until both flags are set, and calls again each time either callback fires
  // afterwards; the reply is neither awaited nor checked.
  void register_with_watcher() {
    if (!have_name_ || !watcher_present_) return;
    g_dbus_connection_call(bus(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* icon = static_cast<StatusNotifierIcon*>(self);
    icon->have_name_ = true;
    icon->register_with_watcher();
  }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* icon = static_cast<StatusNotifierIcon*>(self);
    icon->watcher_present_ = true;
    icon->register_with_watcher();
  }

  // Answers first and makes sure the answer is out, since a handler may end
  // the program.
  void finish(GDBusMethodInvocation* invocation, GVariant* reply) {
    g_dbus_method_invocation_return_value(invocation, reply);
    g_dbus_connection_flush_sync(bus(), nullptr, nullptr);
  }

  void icon_event(TrayIconEvent::Kind kind, MouseButton button, MouseButtonState state) {
    if (spec_.on_icon) spec_.on_icon(TrayIconEvent{kind, button, state});
  }
  void click(MouseButton button) {
    // A panel reports the finished click only: press, then release.
    icon_event(TrayIconEvent::Kind::Click, button, MouseButtonState::Down);
    icon_event(TrayIconEvent::Kind::Click, button, MouseButtonState::Up);
  }
  void choose(const std::string& id) {
    if (spec_.on_menu) spec_.on_menu(id);
  }

  // Every method gets an empty reply before anything else runs. Activate first opens the menu at
  // button 1 when menu_on_left_click is set, then reports a left click. ContextMenu reports a
  // right click and then pops up the menu. Any other method does nothing more.
  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                           GDBusMethodInvocation* invocation, gpointer self) {
    auto* icon = static_cast<StatusNotifierIcon*>(self);
    const std::string name = method;
    icon->finish(invocation, nullptr);
    if (name == "Activate") {
      if (icon->spec_.menu_on_left_click) icon->popup_.popup(1, gtk_get_current_event_time());
      icon->click(MouseButton::Left);
    } else if (name == "SecondaryActivate") {
      icon->click(MouseButton::Middle);
    } else if (name == "ContextMenu") {
      icon->click(MouseButton::Right);
      icon->popup_.popup(3, gtk_get_current_event_time());
    }
  }

  // Serves each property from a fixed value or from spec_; the picture goes only through
  // IconPixmap, while the name-based icon properties stay empty strings.
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer self) {
    auto* icon = static_cast<StatusNotifierIcon*>(self);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(icon->spec_.id.c_str());
    if (name == "Title") return g_variant_new_string(icon->spec_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
      return g_variant_new_string("");
    if (name == "IconPixmap") return icon->pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    // The tuple is icon name, pixmaps, title and body: no icon, no pixmaps, the tooltip text as
    // title and an empty body.
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           icon->spec_.tooltip.c_str(), "");
    // True asks the panel to show the menu on a primary click, matching what Activate does with
    // menu_on_left_click.
    if (name == "ItemIsMenu") return g_variant_new_boolean(icon->spec_.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Builds one entry of width, height and ARGB bytes in network order, or an empty list when the
  // conversion gives no bytes.
  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    const auto argb = to_argb32_network_order(spec_.icon);
    if (!argb.empty()) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(spec_.icon.width),
                            static_cast<gint32>(spec_.icon.height), bytes);
    }
    return g_variant_builder_end(&list);
  }

  // Menu items are numbered from 1 in menu order; 0 is the root.
  const MenuItem* item(gint32 id) const {
    // With three items, id 1 is spec_.menu[0] and id 3 is spec_.menu[2], while 0, 4 and any
    // negative id give nullptr.
    if (id < 1 || static_cast<std::size_t>(id) > spec_.menu.size()) return nullptr;
    return &spec_.menu[static_cast<std::size_t>(id) - 1];
  }

  // The root only says its children form a submenu; an item gets type, label, enabled and visible;
  // an unknown id gets an empty dictionary.
  GVariant* item_properties(gint32 id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const MenuItem* entry = item(id)) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry->text.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry->enabled));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // depth counts levels below id, and any value but 0 lets the root list its items, so -1 and 1
  // both give every item while 0 gives none. Items have no children, so the recursion is one level
  // deep.
  GVariant* layout(gint32 id, gint32 depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (gint32 child = 1; child <= static_cast<gint32>(spec_.menu.size()); ++child)
        g_variant_builder_add(&children, "v", layout(child, depth - 1));
    }
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id), g_variant_builder_end(&children));
  }

  // 0, the root, counts as known although no menu entry stands behind it.
  bool known(gint32 id) const { return id == 0 || item(id) != nullptr; }

  // Only a clicked event on an enabled item reaches on_menu; other events, the root and disabled
  // items are dropped.
  void menu_event(gint32 id, const char* event_id) {
    const MenuItem* entry = item(id);
    if (entry != nullptr && entry->enabled && std::string_view(event_id) == "clicked") choose(entry->id);
  }

  // Serves the dbusmenu methods from spec_.menu. Single-item methods fail with INVALID_ARGS on an
  // unknown id, while the group methods leave such ids out or list them as errors.
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* icon = static_cast<StatusNotifierIcon*>(self);
    const std::string name = method;
    if (name == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = -1;
      // nullptr skips the requested property names, so every property comes back.
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      if (!icon->known(parent)) return unknown_id(invocation, parent);
      // For parent 0 on a two-item menu the reply is (1, (0, {children-display}, [item 1, item
      // 2])).
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, icon->layout(parent, depth)));
    } else if (name == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai^a&s)", &ids, nullptr);
      IterPtr owned_ids(ids);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      // Unknown ids are left out of the reply rather than failing the call.
      while (g_variant_iter_next(ids, "i", &id)) {
        if (icon->known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, icon->item_properties(id));
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const gchar* property = nullptr;
      g_variant_get(params, "(i&s)", &id, &property);
      if (!icon->known(id)) return unknown_id(invocation, id);
      // Builds the whole dictionary and looks the one name up, so asking the root for label finds
      // nothing and fails.
      auto props = glib::Variant::take(icon->item_properties(id));
      auto value = glib::Variant::take(g_variant_lookup_value(props.get(), property, nullptr));
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "item %d has no property %s", id, property);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else if (name == "Event") {
      gint32 id = 0;
      const gchar* event_id = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event_id, nullptr, nullptr);
      // Copied because event_id points into params, which belong to the invocation that finish
      // gives back.
      const std::string event = event_id;
      if (!icon->known(id)) return unknown_id(invocation, id);
      icon->finish(invocation, nullptr);
      // Runs after the reply has been flushed, as with the item methods.
      icon->menu_event(id, event.c_str());
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      IterPtr owned_events(events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::pair<gint32, std::string>> accepted;
      gint32 id = 0;
      const gchar* event_id = nullptr;
      GVariant* data = nullptr;
      guint32 timestamp = 0;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, &data, &timestamp)) {
        // Each data variant is freed at once; ids and event names are copied into accepted so they
        // outlive the params that finish releases.
        auto owned_data = glib::Variant::take(data);
        if (icon->known(id)) {
          accepted.emplace_back(id, event_id);
        } else {
          g_variant_builder_add(&errors, "i", id);
        }
      }
      icon->finish(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      // Known events run only after the reply listing the unknown ids has gone out.
      for (const auto& [event_item, event] : accepted) icon->menu_event(event_item, event.c_str());
    } else if (name == "AboutToShow") {
      // FALSE says the menu needs no refresh before it is shown.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai)", &ids);
      IterPtr owned_ids(ids);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        if (!icon->known(id)) g_variant_builder_add(&errors, "i", id);
      }
      // No item ever needs a refresh, so the first list is empty and the second holds the unknown
      // ids.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_builder_end(&errors)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method);
    }
  }

  static void unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  }

  // Fixed answers: dbusmenu version 3, left-to-right text, normal status and no extra icon theme
  // paths.
  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer) {
    const std::string name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  GDBusConnection* bus() const { return bus_.get(); }

  glib::Ref<GDBusConnection> bus_;
  TrayIconSpec spec_;
  PopupMenu popup_;
  std::string service_;
  // Each stays 0 until start sets it, and the destructor releases only the nonzero ones.
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  // Both must be true before register_with_watcher calls the watcher.
  bool have_name_ = false;
  bool watcher_present_ = false;
};

}  // namespace

// Asks the bus daemon whether the watcher name has an owner, waiting at most 2000 ms; a failed or
// timed-out call counts as no watcher.
bool has_status_notifier_watcher(GDBusConnection* bus) {
  auto reply = glib::Variant::take(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned == TRUE;
}

// start runs before the icon is handed out, so callers only get an icon whose objects registered;
// on failure, dropping icon undoes whatever start had already done.
Result<std::unique_ptr<TrayIcon>> make_status_notifier_icon(GDBusConnection* bus, TrayIconSpec spec) {
  auto icon = std::make_unique<StatusNotifierIcon>(bus, std::move(spec));
  if (auto started = icon->start(); !started) return fail(started.error());
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace shell::tray
