/*
 * Exercises save_identity_key and load_identity_key against a FakeDataProtection, the identity
 * commands through a CommandRegistry, and the device-name rule. Each fixture test gets its own
 * folder, created empty in SetUp and removed in TearDown, with the key file at identity-key inside
 * it. Most tests save a good pair first and keep its bytes. They then set the fake's fail_protect,
 * fail_unprotect and fail_kind, and check the answer text, that the file's bytes are unchanged and
 * that no identity-key.tmp entry is left. IdentityCommandsTest runs the registered sync commands
 * with JSON argument bytes against a fake application.
 */
#include "identity/identity_key.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity/commands.h"
#include "identity/test_support.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

namespace fs = std::filesystem;
using shell::fake::FakeDataProtection;

const std::string kSecret = "qT3mN8vL1xYb6cR0wZpA9sKdE4hUjF7gI2oVnM5tBlC";  // 43 characters
const std::string kPublic = "Zx9_Wv8-Ut7Sr6Qp5On4Ml3Kj2Ih1Gf0EdCbAzYxWvU";

using test_files::bytes_of;
using test_files::put;

// Seals `text` with the given fake and returns the sealed bytes as a string, so a case can place
// an already sealed file with put and then load it through `me`.
std::string sealed_by(FakeDataProtection& user, std::string_view text) {
  auto sealed = user.protect(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return {sealed->begin(), sealed->end()};
}

class IdentityKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test name in the folder keeps tests apart and the pid keeps concurrent runs apart;
    // remove_all first clears whatever an earlier run with the same pid left behind.
    dir = fs::temp_directory_path() / ("identity-test-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    key = {dir / "identity-key"};
  }
  void TearDown() override { fs::remove_all(dir); }
  // A temporary file of a save left in the folder.
  bool temporary_left() const {
    // Matches by prefix rather than one exact name, because each save picks a fresh temporary name
    // beside the key.
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with("identity-key.tmp")) return true;
    return false;
  }

  fs::path dir;
  IdentityKeyPath key;
  FakeDataProtection me;
};

TEST_F(IdentityKeyTest, SavedPairLoadsAsTheExactTextAndIsNotStoredInTheClear) {
  ASSERT_TRUE(save_identity_key(key, me, kSecret, kPublic));
  EXPECT_FALSE(temporary_left());
  const std::string on_disk = bytes_of(key.path);
  EXPECT_EQ(on_disk.find(kSecret), std::string::npos);
  // Masking with perms::all drops the set-uid, set-gid and sticky bits, so the check is exactly
  // owner read and write, mode 0600.
  EXPECT_EQ((fs::status(key.path).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

  auto loaded = load_identity_key(key, me);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, kSecret + "\n" + kPublic + "\n");
  // 88 bytes: 43 for the secret, one line feed, 43 for the public key, one line feed.
  EXPECT_EQ((*loaded)->size(), 88u);

  // A second save replaces the pair, again leaving no temporary file.
  const std::string other(43, 'x');
  ASSERT_TRUE(save_identity_key(key, me, other, other));
  EXPECT_EQ(**load_identity_key(key, me), other + "\n" + other + "\n");
  EXPECT_FALSE(temporary_left());
}

TEST_F(IdentityKeyTest, KeysOfTheWrongLengthAreRefusedAndTheOldFileStays) {
  ASSERT_TRUE(save_identity_key(key, me, kSecret, kPublic));
  const std::string before = bytes_of(key.path);
  struct Case {
    const char* name;
    std::string secret, pub;
  };
  const Case cases[] = {
      {"secret 42", std::string(42, 'a'), kPublic},
      {"secret 44", std::string(44, 'a'), kPublic},
      {"public 42", kSecret, std::string(42, 'a')},
      {"public 44", kSecret, std::string(44, 'a')},
      {"both empty", "", ""},
      // 43 characters, but one of them takes three bytes.
      {"43 characters, 45 bytes", "密" + std::string(42, 'a'), kPublic},
  };
  // Each refusal must come before any disk work: the key file keeps the bytes saved above and no
  // temporary file appears.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_identity_key(key, me, c.secret, c.pub);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "身份密钥长度无效");
    EXPECT_EQ(bytes_of(key.path), before);
    EXPECT_FALSE(temporary_left());
  }
  // Only the byte length counts, not the characters.
  const std::string odd = "密" + std::string(40, '!');  // 43 bytes
  // Passes because the length rule counts bytes: the three-byte character plus 40 bytes is 43,
  // while the refused case above is 45 bytes for 43 characters.
  EXPECT_TRUE(save_identity_key(key, me, odd, kPublic));
}

// Plain files are read back exactly, untrimmed; the blank test only decides between null and text,
// and it applies to sealed files after they are opened.
TEST_F(IdentityKeyTest, LoadingFileContents) {
  FakeDataProtection other_user(0xA5);
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> text;  // nullopt: null is answered
    std::string error;                // non-empty: this error is answered
  };
  const std::string pair = kSecret + "\n" + kPublic + "\n";
  const Case cases[] = {
      {"plain two-line file of an earlier installation", pair, pair, ""},
      {"plain without final line feed", kSecret + "\n" + kPublic, kSecret + "\n" + kPublic, ""},
      {"white space around the keys is kept", "  \n" + pair + "\t \n", "  \n" + pair + "\t \n", ""},
      {"empty file", "", std::nullopt, ""},
      {"line feeds and blanks", "\n \n  \n", std::nullopt, ""},
      {"every kind of white space",
       "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
       "\xE2\x81\x9F\xE3\x80\x80",
       std::nullopt, ""},
      {"zero-width space is not white space", "\xE2\x80\x8B", "\xE2\x80\x8B", ""},
      {"sealed white space", sealed_by(me, " \n"), std::nullopt, ""},
      // Sealed, but not under a key this keyring holds: never read as text.
      {"sealed by another keyring", sealed_by(other_user, pair), std::nullopt, vemora::kKeyringForeignOnLoad},
      {"binary junk", std::string("\xFF\xFE\x00\x01", 4), std::nullopt, "stream did not contain valid UTF-8"},
      {"overlong slash", "\xC0\xAF", std::nullopt, "stream did not contain valid UTF-8"},
      {"encoded surrogate", "\xED\xA0\x80", std::nullopt, "stream did not contain valid UTF-8"},
      {"truncated sequence", kSecret + "\xE5\xAF", std::nullopt, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // put truncates first, so each case starts from only its own bytes.
    put(key.path, c.content);
    auto loaded = load_identity_key(key, me);
    // A case with an error text expects a failure with that text; otherwise the answer must be
    // success with exactly `text`, where nullopt means null.
    if (!c.error.empty()) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), c.error);
    } else {
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(*loaded, c.text);
    }
    // Loading never rewrites the file.
    EXPECT_EQ(bytes_of(key.path), c.content);
  }
}

TEST_F(IdentityKeyTest, NoFileThenAFreshPairLeavesNoTemporaryFile) {
  // A missing file is a successful null answer, the same as a blank file, not an error.
  auto loaded = load_identity_key(key, me);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  ASSERT_TRUE(save_identity_key(key, me, kSecret, kPublic));
  EXPECT_TRUE(fs::exists(key.path));
  EXPECT_FALSE(temporary_left());
}

// What stands beside the file under the name earlier versions used for their
// temporary file is never written into: a hard link there shares its bytes
// with another file of the user, a link names one.
TEST_F(IdentityKeyTest, ASaveNeverWritesIntoAnEntryThatWasThereBefore) {
  const fs::path outside = dir / "outside";
  fs::create_directory(outside);
  put(outside / "notes.txt", "the user's notes");
  put(outside / "other.txt", "another file");
  // A hard link at the old temporary name: a save that opened and wrote that name would change
  // notes.txt through it.
  fs::create_hard_link(outside / "notes.txt", dir / "identity-key.tmp");
  ASSERT_TRUE(save_identity_key(key, me, kSecret, kPublic));
  EXPECT_EQ(bytes_of(outside / "notes.txt"), "the user's notes");
  fs::remove(dir / "identity-key.tmp");
  // The same check with a symbolic link, through which a write would land in other.txt.
  fs::create_symlink(outside / "other.txt", dir / "identity-key.tmp");
  ASSERT_TRUE(save_identity_key(key, me, kSecret, kPublic));
  EXPECT_EQ(bytes_of(outside / "other.txt"), "another file");
  // Both saves still succeed despite what stands at that name, and the pair loads back.
  EXPECT_EQ(**load_identity_key(key, me), kSecret + "\n" + kPublic + "\n");
}

TEST_F(IdentityKeyTest, FileSystemAndProtectionFailures) {
  // A folder where the file should be: reading fails with the I/O text, and
  // the rename of a save fails too.
  fs::create_directory(key.path);
  auto loaded = load_identity_key(key, me);
  ASSERT_FALSE(loaded);
  // The answer is the operating system's message for the failed read, passed through rather than a
  // fixed text.
  EXPECT_EQ(loaded.error(), "Is a directory");
  auto saved = save_identity_key(key, me, kSecret, kPublic);
  ASSERT_FALSE(saved);
  // Only that some text comes back is checked, not which one.
  EXPECT_FALSE(saved.error().empty());
  fs::remove_all(key.path);

  // Protection fails: its text is the answer and nothing reaches the disk.
  put(key.path, "old");
  me.fail_protect = "无法访问系统密钥环，身份密钥未保存";
  // Protection runs before anything is written, so the file keeps "old" and no temporary file is
  // made.
  saved = save_identity_key(key, me, kSecret, kPublic);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "无法访问系统密钥环，身份密钥未保存");
  EXPECT_EQ(bytes_of(key.path), "old");
  EXPECT_FALSE(temporary_left());

  // A stale temporary file of an earlier version's failed save is left as it
  // was: the save writes a new file of its own.
  me.fail_protect.reset();
  const fs::path stale = dir / "identity-key.tmp";
  put(stale, std::string(500, 'z'));
  // Mode 0644 on the stale file: the key file checked below must still be 0600, so the save takes
  // no mode from what stands at the old name.
  fs::permissions(stale,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(save_identity_key(key, me, kSecret, kPublic));
  EXPECT_EQ(bytes_of(stale), std::string(500, 'z'));
  fs::remove(stale);
  EXPECT_FALSE(temporary_left());
  // ... and its open mode does not reach the key file.
  EXPECT_EQ((fs::status(key.path).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(**load_identity_key(key, me), kSecret + "\n" + kPublic + "\n");
}

TEST_F(IdentityKeyTest, AKeyringThatDoesNotAnswerInTimeHasItsOwnTextAndNothingIsWritten) {
  ASSERT_TRUE(save_identity_key(key, me, kSecret, kPublic));
  const std::string before = bytes_of(key.path);
  // From here every failure is of kind TimedOut; the fake's own message is replaced by the fixed
  // text for that kind, on load and on save alike.
  me.fail_kind = shell::ProtectionError::Kind::TimedOut;

  me.fail_unprotect = "Operation was cancelled";
  auto loaded = load_identity_key(key, me);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "系统密钥环没有及时响应，未能读取身份密钥，请解锁密钥环后重试");
  EXPECT_NE(loaded.error(), "stream did not contain valid UTF-8");  // not "a file of another account"

  me.fail_protect = "Operation was cancelled";
  auto saved = save_identity_key(key, me, std::string(43, 'n'), std::string(43, 'p'));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "系统密钥环没有及时响应，身份密钥未保存，请解锁密钥环后重试");
  EXPECT_EQ(bytes_of(key.path), before);
  EXPECT_FALSE(temporary_left());

  // Other keyring failures keep their texts.
  me.fail_kind = shell::ProtectionError::Kind::Unavailable;
  // fail_protect still carries the cancelled message, yet the answer follows the kind: Unavailable
  // on save gives kKeyringUnavailable.
  EXPECT_EQ(save_identity_key(key, me, kSecret, kPublic).error(), "无法访问系统密钥环，身份密钥未保存");
  EXPECT_EQ(bytes_of(key.path), before);
}

TEST_F(IdentityKeyTest, ALockedKeyringNamesTheKeyringOnLoadAndTheFileStays) {
  ASSERT_TRUE(save_identity_key(key, me, kSecret, kPublic));
  const std::string before = bytes_of(key.path);
  me.fail_kind = shell::ProtectionError::Kind::Locked;
  me.fail_unprotect = "the keyring holding the data protection key is locked";
  auto loaded = load_identity_key(key, me);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "无法访问系统密钥环，未能读取身份密钥，请解锁密钥环后重试");
  EXPECT_EQ(bytes_of(key.path), before);
  // Unlocked again, the same file opens.
  me.fail_unprotect.reset();
  auto again = load_identity_key(key, me);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(**again, kSecret + "\n" + kPublic + "\n");
}

// Every way the keyring can keep a sealed file shut has its own answer, and
// none is null (the page would make a new pair over the user's one) or the
// text of a file that is no key at all. The file stays as it was.
TEST_F(IdentityKeyTest, EachKeyringStateThatKeepsTheFileShutHasItsOwnText) {
  using Kind = shell::ProtectionError::Kind;
  ASSERT_TRUE(save_identity_key(key, me, kSecret, kPublic));
  const std::string before = bytes_of(key.path);
  // Unavailable on load maps to the missing-service text, not to the save text
  // kKeyringUnavailable; Refused shares Foreign's text.
  const std::pair<Kind, const char*> cases[] = {
      {Kind::TimedOut, vemora::kKeyringTimedOutOnLoad},
      {Kind::Locked, vemora::kKeyringLockedOnLoad},
      {Kind::Unavailable, vemora::kKeyringServiceMissingOnLoad},
      {Kind::KeyMissing, vemora::kKeyringKeyMissingOnLoad},
      {Kind::Foreign, vemora::kKeyringForeignOnLoad},
      {Kind::Refused, vemora::kKeyringForeignOnLoad},
  };
  for (const auto& [kind, text] : cases) {
    SCOPED_TRACE(text);
    me.fail_kind = kind;
    // The fake's message is the same for every kind, so the answer can only come from the kind.
    me.fail_unprotect = "the keyring's own words";
    auto loaded = load_identity_key(key, me);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), text);
    EXPECT_EQ(bytes_of(key.path), before);
  }
  // The ones a retry cannot mend say so instead of asking for one.
  for (const char* text : {vemora::kKeyringKeyMissingOnLoad, vemora::kKeyringForeignOnLoad})
    EXPECT_NE(std::string(text).find("重试无法解决"), std::string::npos) << text;
  me.fail_unprotect.reset();
  // With the failure cleared the file still opens, so none of the six failures above altered it.
  EXPECT_EQ(**load_identity_key(key, me), kSecret + "\n" + kPublic + "\n");

  // A locked keyring on a save names the unlock too.
  me.fail_kind = Kind::Locked;
  me.fail_protect = "locked";
  EXPECT_EQ(save_identity_key(key, me, kSecret, kPublic).error(), vemora::kKeyringLockedOnSave);
  EXPECT_EQ(bytes_of(key.path), before);
}

class IdentityCommandsTest : public IdentityKeyTest {
 protected:
  // Wraps the JSON bytes as the call's argument, binds the call to the fake app and runs the
  // command's sync handler; an unregistered or non-sync name fails the EXPECT.
  CommandResult call(const std::string& name, const std::string& json) {
    shell::Call c{"main", name, {false, std::vector<std::uint8_t>(json.begin(), json.end())}, {}};
    Invocation inv(app, std::move(c));
    const auto* entry = registry.find(name);
    EXPECT_TRUE(entry && entry->sync);
    return entry->sync(inv);
  }
  void SetUp() override {
    // Base SetUp runs first so the folder exists; the commands go into this test's own registry.
    IdentityKeyTest::SetUp();
    register_identity_commands(registry);
  }
  shell::fake::FakeApplication app;
  CommandRegistry registry;
};

TEST_F(IdentityCommandsTest, BindingOrderAndRefusalsWriteNothing) {
  // Without the managed path the path is refused first, whatever the arguments.
  auto r = call("save_identity_key", "{}");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), testing::HasSubstr("`path`"));
  r = call("load_identity_key", "{}");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), testing::HasSubstr("`path`"));

  // Managing the path makes it available to the commands as state; from here argument errors show.
  app.state().manage(std::make_shared<IdentityKeyPath>(key));
  // `public` is a number and `secret` is missing, and the error names `secret`: secret is checked
  // first.
  r = call("save_identity_key", R"({"public": 1})");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), testing::HasSubstr("`secret`"));
  r = call("save_identity_key", R"({"secret": ")" + kSecret + R"("})");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), testing::HasSubstr("`public`"));
  // An explicit null counts as missing for `public`.
  r = call("save_identity_key", R"({"secret": ")" + kSecret + R"(", "public": null})");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), testing::HasSubstr("`public`"));
  // None of the refused calls created the key file or a temporary one.
  EXPECT_FALSE(fs::exists(key.path));
  EXPECT_FALSE(temporary_left());
}

TEST_F(IdentityCommandsTest, SaveThenLoadThroughTheCommands) {
  app.state().manage(std::make_shared<IdentityKeyPath>(key));
  auto r = call("load_identity_key", "{}");
  ASSERT_TRUE(r);
  // With no file yet, load answers Null rather than an error.
  EXPECT_EQ(r->kind, Answer::Kind::Null);

  // Unknown fields such as extra are ignored.
  r = call("save_identity_key", R"({"secret": ")" + kSecret + R"(", "public": ")" + kPublic + R"(", "extra": 1})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, Answer::Kind::Null);

  // An empty argument body is accepted for load, which reads no arguments.
  r = call("load_identity_key", "");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->kind, Answer::Kind::Json);
  EXPECT_EQ(r->json, kSecret + "\n" + kPublic + "\n");

  r = call("save_identity_key", R"({"secret": "short", "public": ")" + kPublic + R"("})");
  ASSERT_FALSE(r);
  // Through the command, the length refusal has the same text as save_identity_key itself.
  EXPECT_EQ(r.error(), "身份密钥长度无效");

  r = call("get_device_name", "{}");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->json.is_string());
  EXPECT_THAT(r->json.get<std::string>(), testing::StartsWith("Linux ("));
}

TEST(DeviceName, NameSources) {
  struct Case {
    const char* computername;
    const char* hostname;
    const char* system;
    std::string expected;
  };
  // The order is computername, hostname, system. The first non-null, valid UTF-8 one wins even
  // when it is empty ("Linux ()"), while an empty, invalid or null system name falls back to the
  // fixed name.
  const Case cases[] = {
      {"WORKSTATION", "ignored", "sys", "Linux (WORKSTATION)"},
      {"书房电脑", nullptr, nullptr, "Linux (书房电脑)"},
      {"", "ignored", "sys", "Linux ()"},
      {"\xFF\xFE", "laptop", "sys", "Linux (laptop)"},
      {nullptr, "laptop", "sys", "Linux (laptop)"},
      {nullptr, "", "sys", "Linux ()"},
      {nullptr, "\xC0\xAF", "sys", "Linux (sys)"},
      {nullptr, nullptr, "debian-box", "Linux (debian-box)"},
      {nullptr, nullptr, "", "Linux (计算机)"},
      {nullptr, nullptr, "\xFF", "Linux (计算机)"},
      {nullptr, nullptr, nullptr, "Linux (计算机)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_name_from(c.computername, c.hostname, c.system), c.expected);
  }
}

TEST(DeviceName, ReadsTheEnvironment) {
  // Copies of both variables are kept so they can be restored at the end; setenv may invalidate
  // the pointers getenv returned.
  const char* saved_c = std::getenv("COMPUTERNAME");
  const char* saved_h = std::getenv("HOSTNAME");
  const std::optional<std::string> old_c = saved_c ? std::optional<std::string>(saved_c) : std::nullopt;
  const std::optional<std::string> old_h = saved_h ? std::optional<std::string>(saved_h) : std::nullopt;

  ::setenv("COMPUTERNAME", "desk-7", 1);
  ::setenv("HOSTNAME", "not-this", 1);
  EXPECT_EQ(get_device_name(), "Linux (desk-7)");
  ::unsetenv("COMPUTERNAME");
  EXPECT_EQ(get_device_name(), "Linux (not-this)");
  ::setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(get_device_name(), "Linux ()");  // set but empty: used as it is
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
  // Neither variable: this computer's own host name, as the system gives it.
  char host[HOST_NAME_MAX + 1] = {};
  // Passing one less than the zero-filled buffer keeps a terminating zero even if the name is cut
  // short.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // An empty host name falls back to the same fixed name as the table's all-null case.
  const std::string expected = host[0] != '\0' ? std::string(host) : std::string("计算机");
  EXPECT_EQ(get_device_name(), "Linux (" + expected + ")");

  // Only variables that existed are restored; both were unset above, so one that was absent stays
  // absent.
  if (old_c) ::setenv("COMPUTERNAME", old_c->c_str(), 1);
  if (old_h) ::setenv("HOSTNAME", old_h->c_str(), 1);
}

}  // namespace
}  // namespace vemora
