// The GTK shell under a real X server and window manager: windows made from
// attributes, the window-event hook, monitors, work posted from other threads,
// per-user folders and the exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application/gtk_shell.h"
#include "host_skip.h"
#include "shell/runner.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's, in the way of shell::Status

namespace {

using shell::Application;
using shell::WindowAttributes;
using shell::WindowEvent;
using shell::WindowEventKind;

const char* kPage = "<!doctype html><meta charset=utf-8><title>t</title><body>page</body>";

// Runs `steps` one after another on the main loop, one per tick, then exits
// with `code`.
struct Script {
  std::vector<std::function<void(Application&)>> steps;
  // Where given, step i waits until ready[i] holds (asked each tick), so a
  // busy machine delays the script instead of failing it; after kMaxWait the
  // step runs anyway and the test's checks say what was missing.
  std::vector<std::function<bool(Application&)>> ready;
  std::size_t next = 0;
  gint64 waiting_since = 0;
  Application* app = nullptr;
};

constexpr gint64 kMaxWait = 30 * G_USEC_PER_SEC;

gboolean run_step(gpointer data) {
  auto* script = static_cast<Script*>(data);
  const gint64 now = g_get_monotonic_time();
  if (script->waiting_since == 0) script->waiting_since = now;
  if (script->next < script->ready.size() && script->ready[script->next] &&
      !script->ready[script->next](*script->app) && now - script->waiting_since < kMaxWait)
    return G_SOURCE_CONTINUE;
  script->waiting_since = 0;
  // The last step ends the loop: the source must not outlive the test's script.
  if (script->next < script->steps.size()) script->steps[script->next++](*script->app);
  return script->next < script->steps.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Adds a step that runs once `ready` holds.
void add_step(Script& script, std::function<bool(Application&)> ready, std::function<void(Application&)> step) {
  script.ready.resize(script.steps.size());
  script.ready.push_back(std::move(ready));
  script.steps.push_back(std::move(step));
}

GtkWindow* gtk_window_of(Application& app, const std::string& label) {
  auto* window = dynamic_cast<shell::gtk::GtkShellWindow*>(app.get_window(label));
  return window ? window->gtk_window() : nullptr;
}

// The window as the X server has it: viewable, and where and how large.
struct XPlace {
  bool viewable = false;
  int x = 0, y = 0;
  int width = 0, height = 0;
};

XPlace x_place(Application& app, const std::string& label) {
  XPlace place;
  GtkWindow* window = gtk_window_of(app, label);
  GdkWindow* gdk_window = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!gdk_window) return place;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, GDK_WINDOW_XID(gdk_window), &attributes)) return place;
  ::Window child = 0;
  XTranslateCoordinates(display, GDK_WINDOW_XID(gdk_window), attributes.root, 0, 0, &place.x, &place.y, &child);
  place.viewable = attributes.map_state == IsViewable;
  place.width = attributes.width;
  place.height = attributes.height;
  return place;
}

// The window is viewable, the X server has it at `width` x `height`, and the
// toolkit has taken that size in (its inner size and its web view's).
bool settled_at(Application& app, const std::string& label, int width, int height) {
  const XPlace place = x_place(app, label);
  if (!place.viewable || place.width != width || place.height != height) return false;
  auto inner = app.get_window(label)->inner_size();
  auto* shell_window = dynamic_cast<shell::gtk::GtkShellWindow*>(app.get_window(label));
  GtkWidget* view = GTK_WIDGET(shell_window->web_view());
  return inner && *inner == (shell::PhysicalSize{std::uint32_t(width), std::uint32_t(height)}) &&
         gtk_widget_get_mapped(view) && gtk_widget_get_allocated_width(view) == width &&
         gtk_widget_get_allocated_height(view) == height;
}

// As settled_at, at whatever size the X server has the window now.
bool settled(Application& app, const std::string& label) {
  const XPlace place = x_place(app, label);
  return place.viewable && settled_at(app, label, place.width, place.height);
}

shell::AppSpec base_spec(const std::string& name) {
  shell::AppSpec spec;
  spec.identifier = "com.vemora.ShellHostTest." + name + std::to_string(::getpid());
  // Names of the test's own: the shell takes every name from its description.
  spec.program_name = "shell-host-test";
  spec.asset_scheme = "shelltest";
  spec.asset_host = "pages";
  spec.bridge.scheme = "shelltest-ipc";
  spec.bridge.answer_header = "x-shelltest-answer";
  spec.bridge.page_receiver = "__shellTestHost";
  spec.assets = [](std::string_view, std::string_view origin) {
    shell::AssetResponse r;
    r.content_type = "text/html";
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    r.body = std::make_shared<const std::string>(kPage);
    return r;
  };
  return spec;
}

WindowAttributes attributes(const std::string& label, bool visible = true) {
  WindowAttributes a;
  a.label = label;
  a.title = label;
  a.size = {640, 480};
  a.visible = visible;
  return a;
}

TEST(ShellHost, WindowsFollowTheHookAndTheLoopEndsWithTheExitCode) {
  auto spec = base_spec("hook");
  spec.windows = {attributes("main"), attributes("other")};
  std::vector<std::string> events;
  bool prevent = true;
  spec.on_window_event = [&](Application&, shell::Window& window, const WindowEvent& event) {
    if (event.kind == WindowEventKind::CloseRequested) {
      events.push_back(window.label() + ":close");
      if (window.label() == "main" && prevent) *event.prevent_close = true;
    } else if (event.kind == WindowEventKind::Destroyed) {
      events.push_back(window.label() + ":destroyed");
    }
  };
  bool main_after_prevented = false, other_gone = false, duplicate_refused = false;
  Script script;
  spec.setup = [&](Application& app) -> shell::Status {
    script.app = &app;
    script.steps = {
        [&](Application& a) {
          duplicate_refused = !a.create_window(attributes("main"));
          (void)a.get_window("main")->close();  // the hook keeps it
          main_after_prevented = a.get_window("main") != nullptr;
          (void)a.get_window("other")->close();  // nobody keeps it
        },
        [&](Application& a) {
          other_gone = a.get_window("other") == nullptr;
          a.exit(7);
        },
    };
    g_timeout_add(300, run_step, &script);
    return {};
  };
  auto code = shell::run_application(std::move(spec));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7);
  EXPECT_TRUE(duplicate_refused);
  EXPECT_TRUE(main_after_prevented);
  EXPECT_TRUE(other_gone);
  EXPECT_EQ(events, (std::vector<std::string>{"main:close", "other:close", "other:destroyed"}));
}

// A page ends when another document is committed in its view (a reload too),
// when its web process ends, and when its window goes; the hook hears which.
TEST(ShellHost, PagesEndOnReloadCrashAndDestroyEachNamedOnce) {
  auto spec = base_spec("pages");
  spec.windows = {attributes("main"), attributes("other")};
  std::vector<std::string> events;
  spec.on_window_event = [&](Application&, shell::Window& window, const WindowEvent& event) {
    if (event.kind == WindowEventKind::PageGone)
      events.push_back(window.label() + ":gone " + std::to_string(event.page));
    else if (event.kind == WindowEventKind::Destroyed)
      events.push_back(window.label() + ":destroyed");
  };
  auto page_of = [](Application& a, const char* label) -> std::uint64_t {
    auto* gtk_app = dynamic_cast<shell::gtk::GtkShellApplication*>(&a);
    auto* window = dynamic_cast<shell::gtk::GtkShellWindow*>(a.get_window(label));
    return gtk_app && window ? gtk_app->page_of(window->web_view()) : 0;
  };
  auto view_of = [](Application& a, const char* label) {
    return dynamic_cast<shell::gtk::GtkShellWindow*>(a.get_window(label))->web_view();
  };
  std::uint64_t first = 0, other = 0, reloaded = 0, after_crash = 1, after_second_load = 0;
  Script script;
  spec.setup = [&](Application& app) -> shell::Status {
    script.app = &app;
    script.steps = {
        [&](Application& a) {
          first = page_of(a, "main");
          other = page_of(a, "other");
          webkit_web_view_reload(view_of(a, "main"));
        },
        [&](Application& a) {
          reloaded = page_of(a, "main");
          webkit_web_view_terminate_web_process(view_of(a, "main"));
        },
        [&](Application& a) {
          after_crash = page_of(a, "main");
          webkit_web_view_reload(view_of(a, "main"));
        },
        [&](Application& a) {
          after_second_load = page_of(a, "main");
          (void)a.get_window("other")->destroy();
        },
        [&](Application& a) { a.exit(0); },
    };
    // Each step waits for the page state the one before it brought about.
    script.ready = {
        [&](Application& a) { return page_of(a, "main") != 0 && page_of(a, "other") != 0; },
        [&](Application& a) { return page_of(a, "main") != 0 && page_of(a, "main") != first; },
        [&](Application& a) { return page_of(a, "main") == 0; },
        [&](Application& a) { return page_of(a, "main") != 0; },
    };
    g_timeout_add(100, run_step, &script);
    return {};
  };
  auto code = shell::run_application(std::move(spec));
  ASSERT_TRUE(code) << code.error();
  EXPECT_NE(first, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(first, other);
  EXPECT_NE(reloaded, 0u);
  EXPECT_NE(reloaded, first);
  EXPECT_EQ(after_crash, 0u);
  EXPECT_NE(after_second_load, 0u);
  EXPECT_NE(after_second_load, reloaded);
  const std::string gone = ":gone ";
  EXPECT_EQ(events,
            (std::vector<std::string>{"main" + gone + std::to_string(first), "main" + gone + std::to_string(reloaded),
                                      "other" + gone + std::to_string(other), "other:destroyed"}));
}

TEST(ShellHost, WorkFromOtherThreadsRunsOnTheMainThread) {
  auto spec = base_spec("post");
  spec.windows = {attributes("main", false)};
  bool immediate = false, posted_on_main = false, posted_ran_later = false, app_main_thread = false;
  bool returned = false;
  spec.setup = [&](Application& app) -> shell::Status {
    app_main_thread = app.is_main_thread();
    // On the main thread: at once.
    (void)app.run_on_main_thread([&] { immediate = true; });
    std::thread([&app, &posted_on_main, &posted_ran_later, &returned] {
      auto status = app.run_on_main_thread([&] {
        posted_on_main = app.is_main_thread();
        posted_ran_later = returned;
        app.exit(0);
      });
      (void)status;
    }).join();
    returned = true;
    return {};
  };
  auto code = shell::run_application(std::move(spec));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(app_main_thread);
  EXPECT_TRUE(immediate);
  EXPECT_TRUE(posted_on_main);
  EXPECT_TRUE(posted_ran_later);
}

TEST(ShellHost, MonitorsSizesAndFolders) {
  auto spec = base_spec("geometry");
  auto main = attributes("main");
  main.decorations = false;
  main.min_size = shell::LogicalSize{300, 200};
  spec.windows = {main};
  std::optional<shell::MonitorInfo> primary, current;
  std::optional<shell::PhysicalSize> resized;
  std::filesystem::path data, cache;
  std::string identifier;
  Script script;
  spec.setup = [&](Application& app) -> shell::Status {
    identifier = "com.vemora.ShellHostTest.geometry" + std::to_string(::getpid());
    data = *app.app_data_dir();
    cache = *app.app_cache_dir();
    script.app = &app;
    script.steps = {
        [&](Application& a) {
          primary = *a.primary_monitor();
          current = *a.get_window("main")->current_monitor();
          (void)a.get_window("main")->set_size({500, 420});
        },
        [&](Application& a) { resized = *a.get_window("main")->inner_size(); },
        [&](Application& a) { a.exit(0); },
    };
    // The window on the screen first; then the new size through the window manager.
    script.ready = {
        [](Application& a) { return settled(a, "main"); },
        [](Application& a) { return settled_at(a, "main", 500, 420); },
    };
    g_timeout_add(50, run_step, &script);
    return {};
  };
  auto code = shell::run_application(std::move(spec));
  ASSERT_TRUE(code) << code.error();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->bounds, (shell::PhysicalRect{0, 0, 1920, 1080}));
  EXPECT_EQ(primary->scale_factor, 1.0);
  EXPECT_LE(primary->work_area.width, 1920u);
  EXPECT_GT(primary->work_area.height, 0u);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->bounds, primary->bounds);
  ASSERT_TRUE(resized);
  EXPECT_EQ(*resized, (shell::PhysicalSize{500, 420}));
  EXPECT_EQ(data, std::filesystem::path(std::getenv("XDG_DATA_HOME")) / identifier);
  EXPECT_EQ(cache, std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / identifier);
}

// The Motif hints of a realized window: flags, functions, decorations.
std::vector<long> motif_hints(shell::Window* window) {
  auto* gtk = dynamic_cast<shell::gtk::GtkShellWindow*>(window);
  GdkWindow* gdk_window = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk->gtk_window())) : nullptr;
  if (!gdk_window) return {};
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> hints;
  if (XGetWindowProperty(display, GDK_WINDOW_XID(gdk_window), XInternAtom(display, "_MOTIF_WM_HINTS", False), 0, 5,
                         False, AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      format == 32 && data) {
    const long* values = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items over as longs
    hints.assign(values, values + count);
  }
  if (data) XFree(data);
  return hints;
}

// A window given a background colour shows it wherever its page draws none
// (as before the page's first frame and its stylesheet): in the web view, and
// in the window itself behind it, so that no light flash precedes a dark page.
TEST(ShellHost, AWindowShowsItsBackgroundColourWhereThePageDrawsNone) {
  auto spec = base_spec("background");
  auto a = attributes("main");
  a.background = shell::Rgb{0x1f, 0x2e, 0x3d};
  spec.windows = {a};
  std::string drawn, window_colour;
  // The colour on the screen at a place of the window the page leaves blank
  // (its only text is at the top left), as "#rrggbb".
  auto pixel = [](Application& app) -> std::string {
    GtkWindow* window = gtk_window_of(app, "main");
    GdkWindow* gdk_window = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!gdk_window) return "";
    GdkPixbuf* one = gdk_pixbuf_get_from_window(gdk_window, 400, 300, 1, 1);
    if (!one) return "";
    const guchar* p = gdk_pixbuf_read_pixels(one);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
    g_object_unref(one);
    return text;
  };
  Script script;
  spec.setup = [&](Application& app) -> shell::Status {
    script.app = &app;
    add_step(
        script,
        [&](Application& a) {
          auto* window = dynamic_cast<shell::gtk::GtkShellWindow*>(a.get_window("main"));
          return settled(a, "main") && !webkit_web_view_is_loading(window->web_view()) && pixel(a) == "#1f2e3d";
        },
        [&](Application& a) {
          drawn = pixel(a);
          GdkRGBA* colour = nullptr;
          gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(gtk_window_of(a, "main"))),
                                GTK_STATE_FLAG_NORMAL, "background-color", &colour, nullptr);
          if (colour) {
            char text[8];
            std::snprintf(text, sizeof text, "#%02x%02x%02x", int(colour->red * 255 + 0.5),
                          int(colour->green * 255 + 0.5), int(colour->blue * 255 + 0.5));
            window_colour = text;
            gdk_rgba_free(colour);
          }
          a.exit(0);
        });
    g_timeout_add(50, run_step, &script);
    return {};
  };
  auto code = shell::run_application(std::move(spec));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(drawn, "#1f2e3d");
  EXPECT_EQ(window_colour, "#1f2e3d");
}

TEST(ShellHost, SwitchedOffWindowFunctionsAndDecorationsReachTheWindowManager) {
  auto spec = base_spec("functions");
  auto fixed = attributes("fixed");
  fixed.maximizable = false;
  fixed.minimizable = false;
  fixed.decorations = false;
  spec.windows = {fixed, attributes("plain")};
  std::vector<long> fixed_hints, plain_hints;
  Script script;
  spec.setup = [&](Application& app) -> shell::Status {
    script.app = &app;
    script.steps = {[&](Application& a) {
      fixed_hints = motif_hints(a.get_window("fixed"));
      plain_hints = motif_hints(a.get_window("plain"));
      a.exit(0);
    }};
    // The hints are read once both windows are on the screen.
    script.ready = {[](Application& a) { return x_place(a, "fixed").viewable && x_place(a, "plain").viewable; }};
    g_timeout_add(50, run_step, &script);
    return {};
  };
  auto code = shell::run_application(std::move(spec));
  ASSERT_TRUE(code) << code.error();
  ASSERT_GE(fixed_hints.size(), 3u);
  // Functions given (flag 1) as "all but": maximize (16) and minimize (8) left out, close (32) kept.
  EXPECT_TRUE(fixed_hints[0] & 1);
  EXPECT_EQ(fixed_hints[1] & (1 | 8 | 16 | 32), 1 | 8 | 16);
  // Decorations given (flag 2) as none.
  EXPECT_TRUE(fixed_hints[0] & 2);
  EXPECT_EQ(fixed_hints[2], 0);
  // A window with everything on narrows nothing.
  EXPECT_TRUE(plain_hints.empty() || !(plain_hints[0] & 1));
}

// Runs xdotool with `args`; false when it failed.
bool xdotool(const std::string& args) {
  int status = 0;
  const std::string command = "xdotool " + args;
  return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

// Drags the bottom-right corner of the window labelled `label` by (dx, dy)
// and records the size before and after it. `resizes` says whether the
// window manager is to resize the window: then the drag waits for it to reach
// `want` (its own figure), else for the web view to see the button go up
// (which it does not while the window manager holds the pointer).
struct CornerDrag {
  std::string label;
  int dx = 0, dy = 0;
  bool resizes = true;
  shell::PhysicalSize want;
  int tolerance = 0;
  std::optional<shell::PhysicalSize> before, after;
  int corner_x = 0, corner_y = 0;
  bool pressed = false, released = false;  // as the web view saw the button
  int nudge = 0;
  gulong hook = 0;
};

bool near_want(const CornerDrag& drag, const XPlace& place) {
  return std::abs(place.width - int(drag.want.width)) <= drag.tolerance &&
         std::abs(place.height - int(drag.want.height)) <= drag.tolerance;
}

gboolean note_button(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* drag = static_cast<CornerDrag*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button.button == 1) drag->pressed = true;
  if (event->type == GDK_BUTTON_RELEASE && event->button.button == 1) drag->released = true;
  return FALSE;
}

void add_corner_drag(Script& script, CornerDrag& drag) {
  auto view = [&drag](Application& a) {
    return GTK_WIDGET(dynamic_cast<shell::gtk::GtkShellWindow*>(a.get_window(drag.label))->web_view());
  };
  auto pointer_to = [](int x, int y) { return xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y)); };
  // The window on the screen at a size the toolkit has taken in (a drag that
  // lands before the window manager placed it, or before the web view
  // knows its size, finds no corner), then the pointer at the corner.
  add_step(
      script, [&drag](Application& a) { return settled(a, drag.label); },
      [&drag, view, pointer_to](Application& a) {
        drag.before = *a.get_window(drag.label)->inner_size();
        const XPlace place = x_place(a, drag.label);
        drag.corner_x = place.x + place.width - 2;
        drag.corner_y = place.y + place.height - 2;
        drag.hook = g_signal_connect(view(a), "event", G_CALLBACK(note_button), &drag);
        ASSERT_TRUE(pointer_to(drag.corner_x, drag.corner_y));
      });
  add_step(script, nullptr, [](Application&) { ASSERT_TRUE(xdotool("mousedown 1")); });
  // The press reached the web view (whose handler starts the window manager's drag).
  add_step(
      script, [&drag](Application&) { return drag.pressed; },
      [&drag, pointer_to](Application&) { ASSERT_TRUE(pointer_to(drag.corner_x + drag.dx, drag.corner_y + drag.dy)); });
  // The window manager may take hold of the pointer after the pointer moved:
  // it sizes the window on the motions it sees, so until the window is at the
  // size it is to have, the pointer is nudged by a pixel at its end point.
  add_step(
      script,
      [&drag, pointer_to](Application& a) {
        if (!drag.resizes || near_want(drag, x_place(a, drag.label))) return true;
        drag.nudge ^= 1;
        (void)pointer_to(drag.corner_x + drag.dx - drag.nudge, drag.corner_y + drag.dy - drag.nudge);
        return false;
      },
      [](Application&) { ASSERT_TRUE(xdotool("mouseup 1")); });
  // A window the manager resized ends at its size with the toolkit caught up;
  // one it did not resize gives the release to the web view.
  add_step(
      script,
      [&drag](Application& a) {
        if (!drag.resizes) return drag.released && settled(a, drag.label);
        return settled(a, drag.label) && near_want(drag, x_place(a, drag.label));
      },
      [&drag, view](Application& a) {
        drag.after = *a.get_window(drag.label)->inner_size();
        g_signal_handler_disconnect(view(a), drag.hook);
      });
}

TEST(ShellHost, TheCornerOfAWindowWithoutFrameResizesItNeverBelowItsMinimum) {
  gchar* tool = g_find_program_in_path("xdotool");
  const bool have_tool = tool != nullptr;
  g_free(tool);
  if (!have_tool) HOST_TEST_SKIP("xdotool missing");
  auto spec = base_spec("resize");
  auto main = attributes("main");
  main.decorations = false;
  main.min_size = shell::LogicalSize{300, 200};
  auto fixed = attributes("fixed");
  fixed.decorations = false;
  fixed.resizable = false;
  fixed.size = {320, 240};
  spec.windows = {main, fixed};
  CornerDrag grow{"main", 120, 90, true, {640 + 120, 480 + 90}, 6};
  CornerDrag shrink{"main", -600, -500, true, {300, 200}, 0};
  CornerDrag pinned{"fixed", 100, 100, false};
  Script script;
  spec.setup = [&](Application& app) -> shell::Status {
    script.app = &app;
    // Both windows on the screen at their first size, then moved apart.
    add_step(
        script, [](Application& a) { return settled_at(a, "main", 640, 480) && settled_at(a, "fixed", 320, 240); },
        [](Application& a) {
          (void)a.get_window("main")->set_position({100, 100});
          (void)a.get_window("fixed")->set_position({1000, 500});
        });
    add_step(
        script,
        [](Application& a) {
          const XPlace main = x_place(a, "main"), fixed = x_place(a, "fixed");
          return main.x == 100 && main.y == 100 && fixed.x == 1000 && fixed.y == 500;
        },
        [](Application&) {});
    add_corner_drag(script, grow);
    add_corner_drag(script, shrink);
    add_corner_drag(script, pinned);
    script.steps.push_back([](Application& a) { a.exit(0); });
    g_timeout_add(50, run_step, &script);
    return {};
  };
  auto code = shell::run_application(std::move(spec));
  ASSERT_TRUE(code) << code.error();
  ASSERT_TRUE(grow.before && grow.after && shrink.after && pinned.before && pinned.after);
  EXPECT_EQ(*grow.before, (shell::PhysicalSize{640, 480}));
  EXPECT_NEAR(double(grow.after->width), 640 + 120, 6);
  EXPECT_NEAR(double(grow.after->height), 480 + 90, 6);
  EXPECT_EQ(*shrink.after, (shell::PhysicalSize{300, 200}));
  EXPECT_EQ(*pinned.after, *pinned.before);
  EXPECT_TRUE(pinned.released) << "the web view never saw the button go up over the pinned window";
}

TEST(ShellHost, AnXServerIsPreferredOverAWaylandSessionBesideIt) {
  // A Wayland socket that accepts and never answers: a program that tries
  // Wayland first would wait on it for good.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(runtime);
  const std::string name = "wayland-shelltest-" + std::to_string(::getpid());
  const std::string path = std::string(runtime) + "/" + name;
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ::unlink(path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "WAYLAND_DISPLAY", name.c_str(), TRUE);
  env = g_environ_unsetenv(env, "GDK_BACKEND");
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  gchar* child_argv[] = {self.data(), const_cast<gchar*>("--backend-child"), nullptr};
  GPid child = 0;
  const bool spawned =
      g_spawn_async(nullptr, child_argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, nullptr);
  g_strfreev(env);
  ASSERT_TRUE(spawned);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) g_usleep(100 * 1000);
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::close(listener);
  ::unlink(path.c_str());
  ASSERT_TRUE(ended) << "the program waited on the Wayland socket instead of using the X server";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not on the X server";
}

TEST(ShellHost, ASetupFailureEndsWithItsTextAndCode101) {
  auto spec = base_spec("setup");
  spec.windows = {attributes("main", false)};
  spec.setup = [](Application&) -> shell::Status { return shell::fail("设置失败"); };
  testing::internal::CaptureStderr();
  auto code = shell::run_application(std::move(spec));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 101);
  EXPECT_NE(err.find("设置失败\n"), std::string::npos) << err;
}

}  // namespace

// The child of the backend test: a window on whichever display GDK chose;
// exit 0 on X11, 3 otherwise.
int run_backend_child() {
  auto spec = base_spec("backend");
  spec.windows = {attributes("main", false)};
  bool on_x11 = false;
  spec.setup = [&](Application& app) -> shell::Status {
    on_x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
    app.exit(0);
    return {};
  };
  auto code = shell::run_application(std::move(spec));
  if (!code) return 2;
  return on_x11 ? 0 : 3;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--backend-child") return run_backend_child();
  testing::InitGoogleTest(&argc, argv);
  // Private per-user folders for the shell's paths and web storage.
  char folder[] = "/tmp/vemora-shell-host.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string root = folder;
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  int status = RUN_ALL_TESTS();
  // WebKit's helper processes may still be writing there as they end.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}
