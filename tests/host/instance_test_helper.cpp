// Stand-ins for what a desktop does to the program, for the start-up tests:
//   instance_test_helper watcher <file>  owns the StatusNotifierWatcher name and
//                                        appends each registered item to <file>
//   instance_test_helper destroy <xid>   destroys an X window as a foreign client
//   instance_test_helper other-window <x> <y> <file>
//                                        a plain window of another program at
//                                        (x, y), 300 x 150; prints its X id and
//                                        appends the time of each click on it
//                                        to <file>
//   instance_test_helper xembed-tray <file>
//                                        an XEmbed system tray in the screen's
//                                        bottom-right corner; appends the X id
//                                        of each docked icon to <file>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "status_notifier_watcher.h"

namespace {

using vemora::host::kWatcherXml;
using vemora::host::watcher_property;

// Path the watcher records to, set by watcher() before the loop runs, so that on_call, which is
// registered with no user data, can reach it.
std::string g_record;

// Every method call on the watcher object lands here. Only RegisterStatusNotifierItem is recorded,
// but every method gets an empty reply.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // The "&s" format borrows the string from params, so it needs no free and stays valid only
    // while params lives.
    g_variant_get(params, "(&s)", &service);
    // The file is opened and closed for each call, so each line is on disk before the next
    // registration. A service "/StatusNotifierItem" sent from ":1.7" appends "/StatusNotifierItem
    // :1.7". If the open fails, the record is dropped but the caller still gets its reply.
    if (FILE* f = std::fopen(g_record.c_str(), "a")) {
      std::fprintf(f, "%s %s\n", service, sender);
      std::fclose(f);
    }
  }
  // Replying even to calls that are not recorded means no caller waits out a D-Bus timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

int watcher(const char* record) {
  g_record = record;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // Method calls go to on_call and property reads go to watcher_property; there is no setter.
  static const GDBusInterfaceVTable vtable = {on_call, watcher_property, nullptr, {}};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Exit code 2 means no session bus, the same code the X helpers use when no display opens.
  if (bus == nullptr) return 2;
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  // "ready" is printed only once the name is owned, so a test that waits on stdout knows
  // registrations will reach this process. Failing to get the name, or losing it, exits with 3.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::puts("ready");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(3); }, nullptr, nullptr);
  // SIGTERM or SIGINT ends the loop, so watcher() returns 0 when the test stops it.
  auto quit = [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  g_main_loop_run(loop);
  return 0;
}

int destroy(const char* xid) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  // Base 0 lets the id be given in decimal or with a 0x prefix.
  XDestroyWindow(display, static_cast<Window>(std::strtoul(xid, nullptr, 0)));
  // XSync waits until the server has handled the destroy, so the window is gone before this
  // process exits.
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

// Another program's window, for the user to work in while ours is hidden.
int other_window(int x, int y, const char* record) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, 300, 150, 0,
                                            BlackPixel(display, screen), WhitePixel(display, screen));
  XSizeHints hints{};
  // User-specified position and size ask the window manager to place the window at exactly (x, y)
  // with 300 x 150.
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = 300;
  hints.height = 150;
  XSetWMNormalHints(display, window, &hints);
  XStoreName(display, window, "another program");
  // Key presses are selected but the loop reads and ignores them; only button presses are
  // recorded.
  XSelectInput(display, window, ButtonPressMask | KeyPressMask);
  XMapWindow(display, window);
  // The window exists on the server before its id is printed for the test to read.
  XSync(display, False);
  std::printf("%lu\n", window);
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ButtonPress) continue;
    if (FILE* f = std::fopen(record, "a")) {
      // Each line is the X server timestamp of one button press.
      std::fprintf(f, "%lu\n", event.xbutton.time);
      std::fclose(f);
    }
  }
}

// The tray side of the system tray protocol: own the tray selection, tell the
// clients, and embed each icon that asks to dock.
int xembed_tray(const char* record) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  // The tray selection is per screen, for example _NET_SYSTEM_TRAY_S0 on screen 0.
  const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, selection_name.c_str(), False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom manager = XInternAtom(display, "MANAGER", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);
  const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
  const Atom visual = XInternAtom(display, "_NET_SYSTEM_TRAY_VISUAL", False);
  // An icon may go away while it docks; that is no reason to stop.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  // Icons are made height x height squares, so 160 wide fits five icons side by side; later icons
  // are placed past the right edge.
  const int width = 160, height = 32;
  XSetWindowAttributes attributes{};
  // Override-redirect keeps the window manager from moving or decorating the tray, so it stays in
  // the corner.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = SubstructureNotifyMask | StructureNotifyMask;
  // On a 1920 x 1080 screen the tray's top-left corner is at (1760, 1048).
  const Window tray = XCreateWindow(
      display, root, DisplayWidth(display, screen) - width, DisplayHeight(display, screen) - height, width, height, 0,
      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  // Format-32 properties are read from long arrays, hence long rather than a 32-bit type. A value
  // of 0 means horizontal.
  long horizontal = 0;
  XChangeProperty(display, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&horizontal), 1);
  long visual_id = static_cast<long>(XVisualIDFromVisual(DefaultVisual(display, screen)));
  XChangeProperty(display, tray, visual, XA_VISUALID, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&visual_id),
                  1);
  XMapRaised(display, tray);
  XSetSelectionOwner(display, selection, tray, CurrentTime);
  // Another tray may already own the selection; in that case the helper exits with 3 instead of
  // announcing.
  if (XGetSelectionOwner(display, selection) != tray) return 3;

  // The MANAGER message on the root window tells waiting icons that a tray exists: l[1] is the
  // selection and l[2] is the window that owns it.
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = manager;
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(tray);
  XSendEvent(display, root, False, StructureNotifyMask, &announce);
  XFlush(display);
  std::puts("ready");
  std::fflush(stdout);

  int next_x = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != 0)
      continue;  // only SYSTEM_TRAY_REQUEST_DOCK
    // For a dock request, l[2] is the icon window that wants embedding.
    const Window icon = static_cast<Window>(event.xclient.data.l[2]);
    XReparentWindow(display, icon, tray, next_x, 0);
    XResizeWindow(display, icon, height, height);
    XEvent notify{};
    notify.xclient.type = ClientMessage;
    notify.xclient.window = icon;
    notify.xclient.message_type = xembed;
    notify.xclient.format = 32;
    notify.xclient.data.l[0] = CurrentTime;
    // In XEmbed, l[3] carries the embedder window and l[4] the protocol version, here 0.
    notify.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    notify.xclient.data.l[3] = static_cast<long>(tray);
    notify.xclient.data.l[4] = 0;
    XSendEvent(display, icon, False, NoEventMask, &notify);
    XMapRaised(display, icon);
    // The docking is finished, with any errors swallowed, before the icon's id appears in the
    // file.
    XSync(display, False);
    // Icons land at x = 0, 32, 64 and so on.
    next_x += height;
    if (FILE* f = std::fopen(record, "a")) {
      std::fprintf(f, "%lu\n", icon);
      std::fclose(f);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Dispatch is on the mode word and an exact argument count; anything else prints usage and exits
  // with 64.
  if (argc == 3 && std::strcmp(argv[1], "watcher") == 0) return watcher(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "destroy") == 0) return destroy(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "xembed-tray") == 0) return xembed_tray(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "other-window") == 0)
    return other_window(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  std::fprintf(stderr, "usage: %s watcher <file> | destroy <xid> | xembed-tray <file> | other-window <x> <y> <file>\n",
               argv[0]);
  return 64;
}
