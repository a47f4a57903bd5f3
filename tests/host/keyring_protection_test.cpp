// The identity-key file against the session's real Secret Service (run inside
// scripts/with-session.sh), and without any Secret Service at all.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "identity/identity_key.h"
#include "identity/test_support.h"
#include "shell/data_protection.h"

namespace {

namespace fs = std::filesystem;
using vemora::IdentityKeyPath;
using vemora::load_identity_key;
using vemora::save_identity_key;

const std::string kSecret = "mQ4rT7yU0iO3pA6sD9fG2hJ5kL8zX1cV4bN7mQ0wE3r";
const std::string kPublic = "P9o8I7u6Y5t4R3e2W1q0A_s-D9f8G7h6J5k4L3z2X1c";
const std::string kPair = kSecret + "\n" + kPublic + "\n";

using vemora::test_files::bytes_of;
using vemora::test_files::put;

class KeyringTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("keyring-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    key = {dir / "identity-key"};
  }
  void TearDown() override {
    fs::remove_all(dir);
    forget_test_keys();
  }
  // A key of this test process only, under a schema of the tests, so parallel
  // runs do not share one and the program's own key is never touched.
  static std::string test_application() { return "com.vemora.desktop.test-" + std::to_string(::getpid()); }
  static shell::DataProtectionOptions options(const std::string& purpose = "data-protection") {
    shell::DataProtectionOptions o;
    o.schema = kTestSchema;
    o.application = test_application();
    o.purpose = purpose;
    o.label = "Vemora desktop test key";
    return o;
  }
  // The keyring items this process made, whatever their purpose.
  static void forget_test_keys() {
    static const SecretSchema schema = {
        kTestSchema, SECRET_SCHEMA_NONE, {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
    while (secret_password_clear_sync(&schema, nullptr, nullptr, "application", test_application().c_str(), nullptr)) {
    }
  }
  static constexpr const char* kTestSchema = "com.vemora.desktop.test.DataProtectionKey";

  fs::path dir;
  IdentityKeyPath key;
};

class KeyringReachable : public KeyringTest {};
class KeyringTimeout : public KeyringTest {};
class KeyringUnreachable : public KeyringTest {};

TEST_F(KeyringReachable, SaveSealsTheFileAndLoadReturnsTheExactText) {
  auto protection = shell::make_system_data_protection(options("data-protection"));
  ASSERT_TRUE(save_identity_key(key, *protection, kSecret, kPublic));
  const std::string on_disk = bytes_of(key.path);
  EXPECT_EQ(on_disk.find(kSecret), std::string::npos);
  EXPECT_EQ(on_disk.find(kPublic), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "identity-key.tmp"));

  // A fresh instance finds the same key in the keyring.
  auto again = shell::make_system_data_protection(options("data-protection"));
  auto loaded = load_identity_key(key, *again);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, kPair);

  // Two saves of the same pair differ on disk (fresh nonce each time).
  ASSERT_TRUE(save_identity_key(key, *protection, kSecret, kPublic));
  EXPECT_NE(bytes_of(key.path), on_disk);
}

// The keyring no longer holds the key the file was sealed with, or holds
// another one (a login keyring made anew, a home restored onto another
// machine): the file is named as shut for good, never read as text, and stays.
TEST_F(KeyringReachable, AFileTheKeyringCannotOpenIsNamedSoAndStays) {
  auto mine = shell::make_system_data_protection(options("data-protection"));
  ASSERT_TRUE(save_identity_key(key, *mine, kSecret, kPublic));
  const std::string sealed = bytes_of(key.path);
  forget_test_keys();
  auto loaded = load_identity_key(key, *mine);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), vemora::kKeyringKeyMissingOnLoad);
  EXPECT_EQ(bytes_of(key.path), sealed);

  // Another key in the keyring now (this one sealed something since).
  auto other = shell::make_system_data_protection(options("data-protection"));
  ASSERT_TRUE(other->protect(std::vector<std::uint8_t>{1, 2, 3}));
  loaded = load_identity_key(key, *other);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), vemora::kKeyringForeignOnLoad);
  EXPECT_EQ(bytes_of(key.path), sealed);
}

TEST_F(KeyringReachable, PlainFileOfAnEarlierInstallationStillLoads) {
  auto protection = shell::make_system_data_protection(options("data-protection"));
  put(key.path, kPair);
  auto loaded = load_identity_key(key, *protection);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, kPair);
}

TEST_F(KeyringReachable, TheKeyLivesInTheKeyringAndTheTestLeavesNoneBehind) {
  auto protection = shell::make_system_data_protection(options());
  ASSERT_TRUE(save_identity_key(key, *protection, kSecret, kPublic));
  EXPECT_EQ(**load_identity_key(key, *protection), kPair);
  // The item is found by its attributes, as any keyring tool shows it.
  const std::string lookup =
      "secret-tool lookup application " + test_application() + " purpose data-protection >/dev/null";
  EXPECT_EQ(std::system(lookup.c_str()), 0);
  forget_test_keys();
  EXPECT_NE(std::system(lookup.c_str()), 0);
}

// Run in a process of its own: the first keyring call of a process has to
// connect first, so a zero time limit always runs out before the answer.
TEST_F(KeyringTimeout, ACallThatRunsOutOfTimeAnswersItsOwnTextAndWritesNothing) {
  auto o = options("data-protection");
  o.timeout = std::chrono::milliseconds(0);
  auto protection = shell::make_system_data_protection(o);
  auto saved = save_identity_key(key, *protection, kSecret, kPublic);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), vemora::kKeyringTimedOutOnSave);
  EXPECT_FALSE(fs::exists(key.path));
  EXPECT_FALSE(fs::exists(dir / "identity-key.tmp"));
}

TEST_F(KeyringUnreachable, SavingFailsAndWritesNothing) {
  auto protection = shell::make_system_data_protection(options());
  auto saved = save_identity_key(key, *protection, kSecret, kPublic);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), vemora::kKeyringUnavailable);
  EXPECT_FALSE(fs::exists(key.path));
  EXPECT_FALSE(fs::exists(dir / "identity-key.tmp"));
}

TEST_F(KeyringUnreachable, SealedFileNamesTheMissingServiceAndPlainFileLoads) {
  auto protection = shell::make_system_data_protection(options());
  std::string sealed("\xFFVDP\x01", 5);
  sealed += std::string(24 + 88 + 16, '\x7f');
  put(key.path, sealed);
  auto loaded = load_identity_key(key, *protection);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), vemora::kKeyringServiceMissingOnLoad);
  EXPECT_EQ(bytes_of(key.path), sealed);

  put(key.path, kPair);
  loaded = load_identity_key(key, *protection);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, kPair);
}

// The keyring service ends and the session bus starts it again on the same
// keyring file, within one run of the program (the test script restarts its
// own private service when asked through VEMORA_KEYRING_RESTART). Unlocked
// again, the file opens without a restart of the program; locked, the answer
// names the locked keyring.
class KeyringRestarted : public KeyringTest {
 protected:
  static void restart(const char* how) {
    const char* script = std::getenv("VEMORA_KEYRING_RESTART");
    ASSERT_NE(script, nullptr) << "run through keyring_restart_host_test.sh";
    ASSERT_EQ(std::system((std::string(script) + " " + how).c_str()), 0);
  }
};

TEST_F(KeyringRestarted, TheFileOpensOverTheNewServiceAndALockedOneIsNamed) {
  auto protection = shell::make_system_data_protection(options());
  ASSERT_TRUE(save_identity_key(key, *protection, kSecret, kPublic));
  ASSERT_EQ(**load_identity_key(key, *protection), kPair);

  restart("unlocked");
  auto loaded = load_identity_key(key, *protection);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, kPair);

  // Nobody answers the unlock prompt of the locked keyring (there is no
  // prompter on this bus).
  restart("locked");
  loaded = load_identity_key(key, *protection);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error() == vemora::kKeyringLockedOnLoad || loaded.error() == vemora::kKeyringTimedOutOnLoad)
      << loaded.error();

  restart("unlocked");
  loaded = load_identity_key(key, *protection);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(**loaded, kPair);
}

}  // namespace
