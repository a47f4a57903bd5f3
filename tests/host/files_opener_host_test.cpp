// Opening a stored download and showing it in its folder on a real session:
// the test plays the file manager on the session bus and the default
// application (a desktop entry that records what it was asked to open).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "file_actions/attachment_dir.h"
#include "file_actions/commands.h"
#include "file_actions/test_support.h"
#include "files_host_app.h"
#include "files_host_process.h"
#include "host_skip.h"

namespace vemora {
namespace {

using host::spin_until;
using host::uri_of;

std::filesystem::path self_exe() { return std::filesystem::read_symlink("/proc/self/exe"); }
std::filesystem::path g_apps_home;  // this run's XDG folders

bool name_has_owner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

bool name_is_activatable(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!r) return false;
  GVariantIter* names = nullptr;
  g_variant_get(r, "(as)", &names);
  bool found = false;
  const gchar* each = nullptr;
  while (g_variant_iter_next(names, "&s", &each)) found = found || std::string(each) == name;
  g_variant_iter_free(names);
  g_variant_unref(r);
  return found;
}

class OpenerHost : public ::testing::Test {
 protected:
  OpenerHost() {
    app.data_dir = tmp.path() / "data";
    register_file_action_commands(registry);
    EXPECT_TRUE(testing::store_download(registry, app, "u1", "f1", "a b.txt", "text"));
    stored = *attachment_dir(app, "u1", "f1") / "content" / "a b.txt";
    std::filesystem::remove(g_apps_home / "opened.txt");
  }
  // Starts a command; its answer lands in the slot, from the main loop.
  std::shared_ptr<std::optional<CommandResult>> start(const std::string& name) {
    return testing::start_json(registry, app, name, {{"userId", "u1"}, {"fileId", "f1"}});
  }
  CommandResult call(const std::string& name) {
    auto slot = start(name);
    if (!spin_until([&] { return slot->has_value(); }, 90)) return std::unexpected(std::string("<no answer>"));
    return std::move(**slot);
  }
  static std::string recorded(const std::filesystem::path& file) {
    std::string text;
    spin_until([&] {
      text = testing::slurp(file);
      return !text.empty();
    });
    return text;
  }

  testing::TempDir tmp;
  host::FilesHostApp app;
  CommandRegistry registry;
  std::filesystem::path stored;
};

TEST_F(OpenerHost, RevealAsksTheFileManagerThenFallsBackToTheFolder) {
  const auto asked = tmp.path() / "file-manager.txt";
  {
    host::Background file_manager({self_exe().string(), "--file-manager", asked.string()});
    ASSERT_TRUE(spin_until([] { return name_has_owner("org.freedesktop.FileManager1"); }));
    auto r = call("reveal_downloaded_file");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(recorded(asked), uri_of(stored) + "\n");
  }
  ASSERT_TRUE(spin_until([] { return !name_has_owner("org.freedesktop.FileManager1"); }));
  auto r = call("reveal_downloaded_file");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(recorded(g_apps_home / "opened.txt"), stored.parent_path().string() + "\n");
}

// A file manager that is slow to answer (here: until the test lets it) is
// waited for while the main loop goes on, and the folder is not opened beside
// its window.
TEST_F(OpenerHost, RevealWaitsForASlowFileManagerAndOpensNoFolderBesideIt) {
  const auto asked = tmp.path() / "file-manager.txt";
  const auto release = tmp.path() / "release";
  host::Background file_manager({self_exe().string(), "--file-manager", asked.string(), "hold", release.string()});
  ASSERT_TRUE(spin_until([] { return name_has_owner("org.freedesktop.FileManager1"); }));
  auto slot = start("reveal_downloaded_file");
  EXPECT_EQ(recorded(asked), uri_of(stored) + "\n");  // asked, and not answered yet
  EXPECT_FALSE(slot->has_value()) << "answered before the file manager did";
  std::ofstream(release).put('\n');
  ASSERT_TRUE(spin_until([&] { return slot->has_value(); }));
  EXPECT_TRUE(testing::slurp(asked).ends_with("answered\n"));
  ASSERT_TRUE(**slot) << (*slot)->error();
  EXPECT_FALSE(std::filesystem::exists(g_apps_home / "opened.txt")) << "the folder was opened too";
}

// Where no file manager is on the bus and no application opens folders (a
// window manager alone), the answer says the file could not be shown. The
// reveal runs in a process of its own whose XDG folders know no application.
TEST_F(OpenerHost, RevealAnswersTheFailureWhenNeitherAFileManagerNorAFolderApplicationShowsIt) {
  ASSERT_FALSE(name_has_owner("org.freedesktop.FileManager1"));
  if (name_is_activatable("org.freedesktop.FileManager1"))
    HOST_TEST_SKIP("this session bus starts a file manager on demand");
  const auto bare = tmp.path() / "bare";
  std::filesystem::create_directories(bare);
  auto out = host::run_capturing({self_exe().string(), "--reveal-alone", app.data_dir.string(), bare.string()}, 90);
  ASSERT_TRUE(out.exited) << out.out;
  EXPECT_EQ(out.out, "无法打开文件所在目录\n");
  EXPECT_FALSE(std::filesystem::exists(g_apps_home / "opened.txt"));
}

// A file manager that refuses leaves it to the folder.
TEST_F(OpenerHost, RevealOpensTheFolderWhenTheFileManagerRefuses) {
  const auto asked = tmp.path() / "file-manager.txt";
  host::Background file_manager({self_exe().string(), "--file-manager", asked.string(), "refuse"});
  ASSERT_TRUE(spin_until([] { return name_has_owner("org.freedesktop.FileManager1"); }));
  auto r = call("reveal_downloaded_file");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(recorded(g_apps_home / "opened.txt"), stored.parent_path().string() + "\n");
  EXPECT_EQ(testing::slurp(asked), uri_of(stored) + "\n");
}

TEST_F(OpenerHost, OpenLaunchesTheDefaultApplication) {
  auto r = call("open_downloaded_file");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(recorded(g_apps_home / "opened.txt"), stored.string() + "\n");
}

// --- the stand-ins the test starts -------------------------------------------

int record(const char* out, int argc, char** argv) {
  std::ofstream file(out, std::ios::app);
  for (int i = 0; i < argc; ++i) file << argv[i] << "\n";
  return 0;
}

// The file manager's stand-in. `mode`: "answer" at once, "refuse" with an
// error, or "hold" the answer until the file `release` exists (then it
// records "answered").
int serve_file_manager(const char* out, std::string mode, std::string release) {
  static const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
      "</interface></node>";
  static std::string out_path = out;
  static std::string answer_mode = std::move(mode);
  static std::string release_path = std::move(release);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer) {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(params, "(as&s)", &uris, &startup);
        std::ofstream file(out_path, std::ios::app);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) file << uri << "\n";
        g_variant_iter_free(uris);
        file.close();
        if (answer_mode == "refuse") {
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
        } else if (answer_mode == "hold") {
          g_timeout_add(
              50,
              [](gpointer data) -> gboolean {
                if (!std::filesystem::exists(release_path)) return G_SOURCE_CONTINUE;
                g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(data), nullptr);
                std::ofstream(out_path, std::ios::app) << "answered\n";
                return G_SOURCE_REMOVE;
              },
              invocation);
        } else {
          g_dbus_method_invocation_return_value(invocation, nullptr);
        }
      },
      nullptr,
      nullptr,
      {}};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 2;
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                               nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

// Reveals u1/f1 of the store under `data` with the XDG folders all pointing
// at the empty folder `bare` (so no application opens a folder), and prints
// the answer: "<ok>" or its error text.
int reveal_alone(const char* data, const char* bare) {
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) setenv(var, bare, 1);
  int argc = 1;
  char* argv0 = const_cast<char*>("reveal-alone");
  char** argv = &argv0;
  if (!gtk_init_check(&argc, &argv)) return 2;
  host::FilesHostApp app;
  app.data_dir = data;
  CommandRegistry registry;
  register_file_action_commands(registry);
  auto slot = testing::start_json(registry, app, "reveal_downloaded_file", {{"userId", "u1"}, {"fileId", "f1"}});
  if (!spin_until([&] { return slot->has_value(); }, 80)) return 3;
  std::printf("%s\n", **slot ? "<ok>" : (*slot)->error().c_str());
  return 0;
}

// The default application for folders and text files is this program in its
// recording role, through a desktop entry in a private data folder. It is
// handed local files as paths.
void install_recorder(const std::filesystem::path& home) {
  const auto data = home / "data", config = home / "config";
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(config);
  std::ofstream(data / "applications" / "vemora-test-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\n"
      << "Exec=\"" << self_exe().string() << "\" --record \"" << (home / "opened.txt").string() << "\" %u\n"
      << "MimeType=inode/directory;text/plain;\n";
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\ninode/directory=vemora-test-recorder.desktop\n"
                                          << "text/plain=vemora-test-recorder.desktop\n";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

}  // namespace
}  // namespace vemora

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--record") return vemora::record(argv[2], argc - 3, argv + 3);
  if (argc >= 4 && std::string(argv[1]) == "--reveal-alone") return vemora::reveal_alone(argv[2], argv[3]);
  if (argc >= 3 && std::string(argv[1]) == "--file-manager")
    return vemora::serve_file_manager(argv[2], argc >= 4 ? argv[3] : "answer", argc >= 5 ? argv[4] : "");

  vemora::testing::TempDir home;
  vemora::g_apps_home = home.path();
  vemora::install_recorder(home.path());
  return vemora::host::run_tests_on_display(argc, argv);
}
