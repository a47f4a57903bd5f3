// The notification-area icon on the session bus (run inside
// scripts/with-session.sh): which kind is chosen, what a panel reads from the
// item and its menu, and which calls reach the icon's handlers. The test plays
// the panel: it owns the watcher name and calls the item like a panel does.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "status_notifier_watcher.h"
#include "tray/tray_backend.h"

namespace {

using vemora::host::kWatcherXml;
using vemora::host::watcher_property;

// A second connection to the session bus, as another program has.
GDBusConnection* connect_panel() {
  // This is a new connection, not the shared session connection, so it gets its own unique name on
  // the bus. Names owned and calls made through it come from another peer than the icon. A failure
  // is reported through EXPECT and null is returned.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(address, nullptr);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  EXPECT_NE(c, nullptr) << (error ? error->message : "");
  return c;
}

// Calls a method without blocking the loop the icon answers on.
struct Reply {
  GVariant* value = nullptr;
  std::string error;
  bool done = false;
};
// The call is made asynchronously with a 5000 ms timeout. The default main context is then
// iterated until the callback sets `done`. The icon answers on that same context in this process,
// so a blocking call would never be served. `reply` stays on this stack frame until the callback
// has run. The caller owns `value`.
Reply call(GDBusConnection* c, const std::string& dest, const char* path, const char* iface, const char* method,
           GVariant* params) {
  Reply reply;
  g_dbus_connection_call(
      c, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        GError* error = nullptr;
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) {
          r->error = error->message;
          g_error_free(error);
        }
        r->done = true;
      },
      &reply);
  while (!reply.done) g_main_context_iteration(nullptr, TRUE);
  return reply;
}

// This returns nothing, so callers check their condition again afterwards. Each pass runs one
// non-blocking iteration, then sleeps 1 ms. With a condition that is never true it is a fixed
// pause, e.g. 300 ms.
void spin_until(const std::function<bool()>& ready, gint64 limit_ms = 5000) {
  const gint64 end = g_get_monotonic_time() + limit_ms * 1000;
  while (!ready() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
}

// ListNames returns every name on the bus. Keeping those with the item prefix shows which items
// exist, whether or not a watcher knows them. It assumes the call succeeded.
std::vector<std::string> item_names(GDBusConnection* c) {
  Reply r = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
  std::vector<std::string> names;
  GVariantIter* iter = nullptr;
  g_variant_get(r.value, "(as)", &iter);
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name))
    if (g_str_has_prefix(name, "org.kde.StatusNotifierItem-")) names.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(r.value);
  return names;
}

// Plays the panel on its own connection. The destructor releases the watcher name and the object
// before dropping the connection.
class Panel {
 public:
  Panel() : bus_(connect_panel()) {}
  ~Panel() {
    if (owner_) g_bus_unown_name(owner_);
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }
  GDBusConnection* bus() const { return bus_; }

  // Takes the watcher's name and records the items that register.
  void start_watcher() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // Only RegisterStatusNotifierItem is recorded, with the service it names and the caller's
    // unique name. Every method gets an empty reply, RegisterStatusNotifierHost included. Property
    // reads go to watcher_property.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            static_cast<Panel*>(self)->registered.push_back({service, sender});
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        watcher_property,
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    bool owned = false;
    // The acquired callback sets `owned`. The loop then turns for up to 5 s, and the assertion
    // fails if the name was not granted.
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned,
        nullptr);
    spin_until([&] { return owned; });
    ASSERT_TRUE(owned);
  }

  // Gives the watcher's name up, as a panel that ends.
  void stop_watcher() {
    if (owner_) g_bus_unown_name(owner_);
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    // Zeroing both ids keeps the destructor from releasing them a second time. `registered` is
    // kept, so a later start_watcher appends to it.
    owner_ = registration_ = 0;
  }

  struct Registration {
    std::string service;
    std::string sender;
  };
  std::vector<Registration> registered;

 private:
  GDBusConnection* bus_;
  guint registration_ = 0;
  guint owner_ = 0;
};

struct Recorded {
  std::vector<shell::TrayIconEvent> events;
  std::vector<std::string> choices;
};

// The icon is 2×2 with 16 bytes, four per pixel, all 0x80. The handlers append to `rec` by
// reference, so `rec` must outlive the icon.
shell::TrayIconSpec spec(Recorded& rec) {
  shell::TrayIconSpec s;
  s.id = "main-tray";
  s.icon = shell::Icon{2, 2, std::vector<std::uint8_t>(16, 0x80)};
  s.tooltip = "言舟 · Vemora";
  s.menu = {{"tray-open", "打开", true}, {"tray-quit", "退出", true}};
  s.menu_on_left_click = false;
  s.on_menu = [&rec](const std::string& id) { rec.choices.push_back(id); };
  s.on_icon = [&rec](const shell::TrayIconEvent& e) { rec.events.push_back(e); };
  return s;
}

// Properties.Get answers "(v)". The inner value is unwrapped and returned, and the caller unrefs
// it.
GVariant* property(GDBusConnection* c, const std::string& dest, const char* path, const char* iface, const char* name) {
  Reply r = call(c, dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
  EXPECT_TRUE(r.error.empty()) << r.error;
  GVariant* value = nullptr;
  g_variant_get(r.value, "(v)", &value);
  g_variant_unref(r.value);
  return value;
}

class TrayStatusNotifier : public testing::Test {
 protected:
  // GTK is initialised once for the suite; without a display every test fails here.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(TrayStatusNotifier, WithoutAWatcherTheIconIsAnXEmbedStatusIcon) {
  Panel panel;
  Recorded rec;
  auto icon = shell::make_system_tray_icon(spec(rec));
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ((*icon)->id(), "main-tray");
  spin_until([] { return false; }, 300);  // let a name request, if any, reach the bus
  EXPECT_TRUE(item_names(panel.bus()).empty());
}

// A panel that starts after the program (at login), ends, and starts again:
// the icon moves to it, back to the XEmbed tray, and to it again.
TEST_F(TrayStatusNotifier, TheIconFollowsTheWatcherComingAndGoing) {
  // With no watcher the icon starts as the XEmbed kind. No XEmbed tray exists either, so it is not
  // shown.
  Panel panel;
  Recorded rec;
  auto icon = shell::make_system_tray_icon(spec(rec));
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(shell::tray_icon_kind(**icon), "xembed");
  // No tray on this screen either: nobody shows the icon.
  spin_until([] { return false; }, 300);
  EXPECT_FALSE((*icon)->shown());

  // Starting the watcher after the icon exists must make the icon register once on its own.
  panel.start_watcher();
  spin_until([&] { return !panel.registered.empty(); });
  ASSERT_EQ(panel.registered.size(), 1u) << "the icon did not move to the panel that started";
  EXPECT_EQ(shell::tray_icon_kind(**icon), "status-notifier");
  EXPECT_TRUE((*icon)->shown());
  EXPECT_EQ(item_names(panel.bus()), std::vector<std::string>{panel.registered[0].service});
  // The item works like one made at start.
  Reply r = call(panel.bus(), panel.registered[0].service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                 "Activate", g_variant_new("(ii)", 1, 1));
  EXPECT_TRUE(r.error.empty()) << r.error;
  // One Activate gives two events: a button down and a button up.
  EXPECT_EQ(rec.events.size(), 2u);

  panel.stop_watcher();
  // Giving the watcher name up must make the item leave the bus. The icon falls back to XEmbed and
  // is hidden again.
  spin_until([&] { return item_names(panel.bus()).empty(); });
  EXPECT_TRUE(item_names(panel.bus()).empty()) << "the item stayed on the bus without a panel";
  EXPECT_EQ(shell::tray_icon_kind(**icon), "xembed");
  EXPECT_FALSE((*icon)->shown());

  panel.start_watcher();
  // The new registration is the second entry, since `registered` was not cleared. Its service is
  // the only item name left on the bus.
  spin_until([&] { return panel.registered.size() == 2; });
  ASSERT_EQ(panel.registered.size(), 2u);
  EXPECT_EQ(shell::tray_icon_kind(**icon), "status-notifier");
  EXPECT_EQ(item_names(panel.bus()), std::vector<std::string>{panel.registered[1].service});
}

TEST_F(TrayStatusNotifier, AnItemRegistersAndAnswersLikeAPanelExpects) {
  Panel panel;
  panel.start_watcher();
  Recorded rec;
  auto icon = shell::make_system_tray_icon(spec(rec));
  ASSERT_TRUE(icon) << icon.error();
  spin_until([&] { return !panel.registered.empty(); });
  ASSERT_EQ(panel.registered.size(), 1u);
  const std::string service = panel.registered[0].service;
  EXPECT_TRUE(g_str_has_prefix(service.c_str(), "org.kde.StatusNotifierItem-")) << service;
  EXPECT_EQ(item_names(panel.bus()), std::vector<std::string>{service});

  const char* item = "org.kde.StatusNotifierItem";
  GVariant* tooltip = property(panel.bus(), service, "/StatusNotifierItem", item, "ToolTip");
  const gchar* title = nullptr;
  // ToolTip is (icon name, pixmaps, title, description); only the title is checked.
  g_variant_get(tooltip, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "言舟 · Vemora");
  g_variant_unref(tooltip);

  GVariant* pixmaps = property(panel.bus(), service, "/StatusNotifierItem", item, "IconPixmap");
  // One pixmap of (width, height, bytes), matching the spec's 2×2 icon and its 16 bytes.
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(g_variant_get_size(bytes), 16u);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  // ItemIsMenu follows menu_on_left_click, which the spec sets false.
  GVariant* is_menu = property(panel.bus(), service, "/StatusNotifierItem", item, "ItemIsMenu");
  EXPECT_FALSE(g_variant_get_boolean(is_menu));  // a left click is not the menu
  g_variant_unref(is_menu);
  GVariant* menu_path = property(panel.bus(), service, "/StatusNotifierItem", item, "Menu");
  EXPECT_STREQ(g_variant_get_string(menu_path, nullptr), "/MenuBar");
  g_variant_unref(menu_path);

  // The menu's layout: the two items, in order.
  Reply layout = call(panel.bus(), service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // GetLayout with parent 0, depth -1 (the whole tree) and no property filter answers (revision,
  // root). The root is (id, properties, children), and each child is a variant wrapping the same
  // shape.
  ASSERT_TRUE(layout.error.empty()) << layout.error;
  GVariant* root = g_variant_get_child_value(layout.value, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 2u);
  std::vector<std::string> labels;
  for (gsize i = 0; i < 2; ++i) {
    GVariant* child = g_variant_get_child_value(children, i);
    GVariant* node = g_variant_get_variant(child);
    GVariant* props = g_variant_get_child_value(node, 1);
    const gchar* label = nullptr;
    ASSERT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    labels.emplace_back(label);
    g_variant_unref(props);
    g_variant_unref(node);
    g_variant_unref(child);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"打开", "退出"}));
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout.value);
}

TEST_F(TrayStatusNotifier, PanelCallsReachTheHandlers) {
  Panel panel;
  panel.start_watcher();
  Recorded rec;
  auto icon = shell::make_system_tray_icon(spec(rec));
  ASSERT_TRUE(icon);
  spin_until([&] { return !panel.registered.empty(); });
  ASSERT_FALSE(panel.registered.empty());
  const std::string service = panel.registered[0].service;
  const char* item = "org.kde.StatusNotifierItem";
  using K = shell::TrayIconEvent::Kind;
  using B = shell::MouseButton;
  using S = shell::MouseButtonState;

  struct Case {
    const char* method;
    B button;
  };
  // Each item method must give a Click down then up with its button: Activate → Left,
  // SecondaryActivate → Middle, ContextMenu → Right. None of them chooses a menu entry.
  for (const auto& c :
       {Case{"Activate", B::Left}, Case{"SecondaryActivate", B::Middle}, Case{"ContextMenu", B::Right}}) {
    SCOPED_TRACE(c.method);
    rec.events.clear();
    Reply r = call(panel.bus(), service, "/StatusNotifierItem", item, c.method, g_variant_new("(ii)", 10, 10));
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].kind, K::Click);
    EXPECT_EQ(rec.events[0].button, c.button);
    EXPECT_EQ(rec.events[0].state, S::Down);
    EXPECT_EQ(rec.events[1].button, c.button);
    EXPECT_EQ(rec.events[1].state, S::Up);
  }
  EXPECT_TRUE(rec.choices.empty());

  // Menu clicks by item number; only "clicked" chooses, unknown items are errors.
  struct MenuCase {
    gint32 id;
    const char* event;
    std::vector<std::string> chosen;
    bool error;
  };
  // Ids 1 and 2 are the spec's menu entries in order. A click on id 0, the root, chooses nothing
  // and is not an error. An unknown id such as 7 answers an error, and "hovered" chooses nothing.
  const MenuCase menu_cases[] = {
      {1, "clicked", {"tray-open"}, false},
      {2, "clicked", {"tray-quit"}, false},
      {2, "hovered", {}, false},
      {0, "clicked", {}, false},
      {7, "clicked", {}, true},
  };
  for (const auto& c : menu_cases) {
    SCOPED_TRACE(std::to_string(c.id) + c.event);
    rec.choices.clear();
    // Event takes (id, event name, data, timestamp); the data and the timestamp are unused here.
    Reply r = call(panel.bus(), service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", c.id, c.event, g_variant_new_string(""), 0u));
    EXPECT_EQ(!r.error.empty(), c.error) << r.error;
    EXPECT_EQ(rec.choices, c.chosen);
    // An error reply has a null value, so only a real reply is released.
    if (r.value) g_variant_unref(r.value);
  }
}

}  // namespace
