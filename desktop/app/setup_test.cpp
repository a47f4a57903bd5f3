/*
 * Tests setup_app against a fake application. Each case gets a fresh temporary root and a data
 * directory two missing levels below it. It also gets an icon, unless the case removes it. The
 * cases check the tray and its menu, the hidden popup, the folder and database permissions, and
 * the registered state. They also check what is left behind when setup refuses up front or fails
 * partway.
 */
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/setup.h"
#include "identity/identity_key.h"
#include "message_cache/cache_state.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

namespace fs = std::filesystem;
using shell::fake::FakeApplication;

class SetupTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make each root unique, so parallel test binaries or cases
    // never share files. The remove_all below clears whatever a crashed earlier run left.
    root = fs::temp_directory_path() / ("vemora-setup-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    dir = root / "data" / "com.vemora.desktop";  // parents missing
    app.data_dir = dir;
    // A 2×2 RGBA icon needs 2*2*4 = 16 bytes. Without an icon, setup refuses before doing anything
    // (see WithoutAnIconNothingIsMade).
    app.icon = shell::Icon{2, 2, std::vector<std::uint8_t>(16, 0x80)};
  }
  void TearDown() override { fs::remove_all(root); }

  FakeApplication app;
  fs::path root, dir;
};

TEST_F(SetupTest, BuildsTheIconThePopupTheDirectoryAndTheState) {
  ASSERT_TRUE(setup_app(app));

  ASSERT_EQ(app.trays.size(), 1u);
  const auto& tray = app.trays[0];
  EXPECT_EQ(tray.id, "main-tray");
  EXPECT_EQ(tray.tooltip, "言舟 · Vemora");
  // The byte count pins the UTF-8 encoding: two three-byte characters, a space, a two-byte middle
  // dot, a space and six ASCII letters give 6+1+2+1+6 = 16.
  EXPECT_EQ(std::string(tray.tooltip).size(), 16u);
  EXPECT_EQ(tray.icon.rgba, app.icon->rgba);
  EXPECT_FALSE(tray.menu_on_left_click);
  ASSERT_EQ(tray.menu.size(), 2u);
  EXPECT_EQ(tray.menu[0].id, "tray-open");
  EXPECT_EQ(tray.menu[0].text, "打开");
  EXPECT_EQ(tray.menu[1].id, "tray-quit");
  EXPECT_EQ(tray.menu[1].text, "退出");
  EXPECT_TRUE(tray.menu[0].enabled && tray.menu[1].enabled);
  // The handlers are the main window's.
  ASSERT_TRUE(tray.on_menu);
  // Calling the quit item through the stored handler shows the menu is wired to ending the
  // application, which the fake records as exit code 0.
  tray.on_menu("tray-quit");
  EXPECT_EQ(app.exit_code, 0);

  auto* popup = app.fake_window("message-notifications");
  ASSERT_TRUE(popup);
  EXPECT_FALSE(popup->visible);

  EXPECT_TRUE(fs::is_directory(dir));
  auto key = app.state().get<IdentityKeyPath>();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->path, dir / "identity-key");
  EXPECT_FALSE(fs::exists(key->path));  // neither read nor made here
  EXPECT_TRUE(app.state().get<MessageCache>());
  EXPECT_TRUE(fs::exists(dir / "messages.sqlite3"));
}

TEST_F(SetupTest, AnExistingDirectoryIsReused) {
  fs::create_directories(dir);
  std::ofstream(dir / "keep") << "x";
  ASSERT_TRUE(setup_app(app));
  EXPECT_TRUE(fs::exists(dir / "keep"));
}

unsigned mode_of(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask); }

TEST_F(SetupTest, TheDataFolderAndTheDatabaseAreThisUsersOnly) {
  ::umask(022);
  ASSERT_TRUE(setup_app(app));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);  // missing parents are made private too
  EXPECT_EQ(mode_of(dir / "messages.sqlite3"), 0600u);
}

TEST_F(SetupTest, FoldersAndDatabaseOfAnEarlierVersionAreNarrowedAtStart) {
  ::umask(022);
  const fs::path cache = root / "cache" / "com.vemora.desktop";
  app.cache_dir = cache;
  {
    // A first run in its own scope leaves the folder and database behind. The test then widens
    // them, plus a cache folder that run never had, to mimic files left looser by a previous
    // start.
    FakeApplication earlier;
    earlier.data_dir = dir;
    earlier.icon = app.icon;
    ASSERT_TRUE(setup_app(earlier));
  }
  fs::create_directories(cache);
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(cache, fs::perms(0755));
  fs::permissions(dir / "messages.sqlite3", fs::perms(0644));
  ASSERT_TRUE(setup_app(app));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_EQ(mode_of(dir / "messages.sqlite3"), 0600u);
}

TEST_F(SetupTest, WithoutAnIconNothingIsMade) {
  app.icon.reset();
  auto result = setup_app(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "未配置应用托盘图标");
  EXPECT_TRUE(app.trays.empty());
  EXPECT_TRUE(app.windows.empty());
  EXPECT_FALSE(fs::exists(root / "data"));
  EXPECT_FALSE(app.state().get<IdentityKeyPath>());
}

TEST_F(SetupTest, AFileWhereTheDirectoryBelongsFailsWithTheIoError) {
  fs::create_directories(dir.parent_path());
  // A regular file at the data path makes directory creation fail. The tray and popup made before
  // that step stay, while no state gets registered.
  std::ofstream(dir) << "not a folder";
  auto result = setup_app(app);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  EXPECT_NE(result.error(), "未配置应用托盘图标");
  // Done before the failing step, and not undone.
  EXPECT_EQ(app.trays.size(), 1u);
  EXPECT_TRUE(app.fake_window("message-notifications"));
  EXPECT_FALSE(app.state().get<IdentityKeyPath>());
  EXPECT_FALSE(app.state().get<MessageCache>());
  EXPECT_TRUE(fs::is_regular_file(dir));
}

TEST_F(SetupTest, AnUnresolvableDataFolderFails) {
  app.data_dir.reset();
  auto result = setup_app(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "application data directory unavailable");
}

}  // namespace
}  // namespace vemora
