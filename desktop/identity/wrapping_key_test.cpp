// The wrapping key of the page's recovered-key store, protected for this user
// like the identity-key file; as the bodies and as the page calls them.
#include "identity/wrapping_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/binding.h"
#include "identity/commands.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

using shell::fake::FakeDataProtection;
using Kind = shell::ProtectionError::Kind;

// Exactly 43 bytes, the only length protect_wrapping_key accepts; its characters are never
// checked.
const std::string kKey = "u7Yq2LmN0pX4vB8cR1tZ6wS9dF3gH5jK2aE7iO0nQ4y";  // 43 characters

// One byte per character, with no terminator.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Seals any text straight through the fake, past the length check of protect_wrapping_key, so the
// cases below can hold sealed data that is no key; it assumes the fake's protect succeeds.
std::vector<std::uint8_t> sealed_by(FakeDataProtection& user, std::string_view text) {
  auto sealed = user.protect(bytes(text));
  return *sealed;
}

TEST(WrappingKey, ProtectedKeyOpensOnlyForItsUser) {
  FakeDataProtection me, other_user(0xA5);
  auto sealed = protect_wrapping_key(me, kKey);
  ASSERT_TRUE(sealed) << sealed.error();
  const std::string as_text(sealed->begin(), sealed->end());
  // The sealed bytes must not carry the key's text in the clear.
  EXPECT_EQ(as_text.find(kKey), std::string::npos);

  auto opened = unprotect_wrapping_key(me, *sealed);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, kKey);

  // Whatever does not open to a key of this user is "never here", not an error,
  // so the page knows the key it holds is of no use on this computer.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  };
  // Two of these open under this user and are still refused: the identity-key file's text is 88
  // bytes (two keys, two newlines), and the last is 43 bytes but ends in 0xFF, which is never
  // valid UTF-8.
  const Case cases[] = {
      {"protected under another keyring", sealed_by(other_user, kKey)},
      {"not protected at all", bytes(kKey)},
      {"empty", {}},
      {"JSON text instead of the sealed bytes", bytes(R"({"sealed":"x"})")},
      {"the identity-key file's text", sealed_by(me, kKey + "\n" + kKey + "\n")},
      {"43 bytes that are no text", sealed_by(me, std::string(42, 'a') + "\xFF")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = unprotect_wrapping_key(me, c.data);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, std::nullopt);
  }
  // The keyring holds no key of ours any more (deleted, or a keyring made anew).
  me.fail_kind = Kind::KeyMissing;
  me.fail_unprotect = "no data protection key in the keyring";
  auto gone = unprotect_wrapping_key(me, sealed_by(me, kKey));
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(*gone, std::nullopt);
}

TEST(WrappingKey, KeyringFailuresAreErrorsWithTheirOwnTexts) {
  FakeDataProtection me;
  // Sealed before any failure is switched on: the loop leaves me failing for good.
  auto sealed = *protect_wrapping_key(me, kKey);
  struct Case {
    Kind kind;
    const char* on_save;
    const char* on_load;
  };
  const Case cases[] = {
      {Kind::TimedOut, kWrappingKeyTimedOutOnSave, kWrappingKeyTimedOutOnLoad},
      {Kind::Unavailable, kWrappingKeyNotSaved, kWrappingKeyServiceMissingOnLoad},
      // A locked keyring is no foreign key: the sealed key stays ours.
      {Kind::Locked, kWrappingKeyLockedOnSave, kWrappingKeyLockedOnLoad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_load);
    me.fail_kind = c.kind;
    // Whatever the keyring says, the page gets only the fixed text for its kind.
    me.fail_protect = me.fail_unprotect = "the keyring's own words";
    auto saved = protect_wrapping_key(me, kKey);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.on_save);
    auto loaded = unprotect_wrapping_key(me, sealed);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.on_load);
  }
}

TEST(WrappingKey, OnlyA43ByteKeyIsProtected) {
  FakeDataProtection me;
  // Length is counted in bytes: in UTF-8 the first character takes three, so that last key is 44
  // bytes though 42 characters.
  for (const std::string& key :
       {std::string(), std::string(42, 'a'), std::string(44, 'a'), "密" + std::string(41, 'a')}) {
    SCOPED_TRACE(key);
    auto r = protect_wrapping_key(me, key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kWrappingKeyLengthInvalid);
  }
}

class WrappingKeyCommandsTest : public testing::Test {
 protected:
  // Registers the real identity commands, so the names are looked up as the page would call them.
  void SetUp() override { register_identity_commands(registry); }
  CommandResult call(const std::string& name, shell::CallPayload payload) {
    shell::Call c{"main", name, std::move(payload), {}};
    Invocation inv(app, std::move(c));
    const auto* entry = registry.find(name);
    // Both commands must have a synchronous handler; a deferred one would fail here.
    EXPECT_TRUE(entry && entry->sync);
    return entry->sync(inv);
  }
  shell::fake::FakeApplication app;
  CommandRegistry registry;
};

TEST_F(WrappingKeyCommandsTest, TheSealedKeyTravelsAsBytesBothWays) {
  const std::string args = R"({"key": ")" + kKey + R"("})";
  // false: the arguments as JSON text; the answer comes back as raw bytes, exactly what the fake
  // seals for the key.
  auto sealed = call("protect_wrapping_key", {false, bytes(args)});
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_EQ(sealed->kind, Answer::Kind::Raw);
  EXPECT_EQ(sealed->bytes, *app.protection_fake.protect(bytes(kKey)));

  // true: the sealed bytes go in as they are, and the key comes back as a JSON value.
  auto opened = call("unprotect_wrapping_key", {true, sealed->bytes});
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(opened->kind, Answer::Kind::Json);
  EXPECT_EQ(opened->json, kKey);

  FakeDataProtection other_user(0xA5);
  auto foreign = call("unprotect_wrapping_key", {true, sealed_by(other_user, kKey)});
  ASSERT_TRUE(foreign) << foreign.error();
  // A key sealed elsewhere answers null, not an error.
  EXPECT_EQ(foreign->kind, Answer::Kind::Null);

  auto refused = call("protect_wrapping_key", {false, bytes(R"({"secret": "x"})")});
  ASSERT_FALSE(refused);
  // An object without `key` is refused with an error that names the missing field.
  EXPECT_THAT(refused.error(), testing::HasSubstr("`key`"));
}

}  // namespace
}  // namespace vemora
