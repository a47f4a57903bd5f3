// The identity-key file through a full disk and a process killed mid-save:
// the old pair or the new one, whole, never a mix.
#include <unistd.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "common/fault_injection.h"
#include "identity/identity_key.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

namespace fs = std::filesystem;

const std::string kOldSecret(43, 'a'), kOldPublic(43, 'b');
const std::string kNewSecret(43, 'c'), kNewPublic(43, 'd');
const std::string kOld = kOldSecret + "\n" + kOldPublic + "\n";
const std::string kNew = kNewSecret + "\n" + kNewPublic + "\n";

class IdentityKeyFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("identity-fault-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    key = {dir / "identity-key"};
    ASSERT_TRUE(save_identity_key(key, me, kOldSecret, kOldPublic));
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  IdentityKeyPath key;
  shell::fake::FakeDataProtection me;
};

TEST_F(IdentityKeyFaultTest, ADiskFullDuringASaveIsAClearFailureAndTheOldPairStaysWhole) {
  for (rlim_t room : {rlim_t{0}, rlim_t{10}, rlim_t{60}}) {
    const std::string answer = faults::with_file_size_limit(room, [&] {
      auto saved = save_identity_key(key, me, kNewSecret, kNewPublic);
      return saved ? std::string() : saved.error();
    });
    EXPECT_EQ(answer, "File too large") << room;
    auto loaded = load_identity_key(key, me);
    ASSERT_TRUE(loaded && *loaded) << room;
    EXPECT_EQ(**loaded, kOld) << room;
    // The half-written temporary file does not stay behind.
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_FALSE(entry.path().filename().string().starts_with("identity-key.tmp")) << room << ": " << entry.path();
  }
}

TEST_F(IdentityKeyFaultTest, AProcessKilledWhileSavingLeavesTheOldPairOrTheNewOne) {
  std::mt19937 random(7);
  for (int attempt = 0; attempt < 25; ++attempt) {
    faults::killed_while_repeating(std::chrono::microseconds(200 + random() % 3000), [&](int round) {
      if (round % 2 == 0)
        (void)save_identity_key(key, me, kNewSecret, kNewPublic);
      else
        (void)save_identity_key(key, me, kOldSecret, kOldPublic);
    });
    auto loaded = load_identity_key(key, me);
    ASSERT_TRUE(loaded && *loaded) << attempt;
    EXPECT_TRUE(**loaded == kOld || **loaded == kNew) << attempt << ": " << **loaded;
  }
}

}  // namespace
}  // namespace vemora
