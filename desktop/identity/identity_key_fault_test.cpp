// The identity-key file through a full disk and a process killed mid-save:
// the old pair or the new one, whole, never a mix.
#include <unistd.h>

#include <filesystem>

#include <vector>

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
  // The size of a saved file, so that the cuts below cover every byte of it.
  ASSERT_TRUE(save_identity_key(key, me, kNewSecret, kNewPublic));
  const auto size = static_cast<rlim_t>(fs::file_size(key.path));
  ASSERT_TRUE(save_identity_key(key, me, kOldSecret, kOldPublic));
  int killed = 0;
  // The save's temporary files beside the key: a fresh name each time, left
  // behind by a save that was killed.
  const auto temporaries = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with("identity-key.tmp")) found.push_back(entry.path());
    return found;
  };
  for (rlim_t cut = 0; cut <= size; ++cut) {
    SCOPED_TRACE("killed past byte " + std::to_string(cut));
    for (const auto& left : temporaries()) fs::remove(left);
    const auto ended =
        faults::killed_past_bytes(cut, [&] { (void)save_identity_key(key, me, kNewSecret, kNewPublic); });
    ASSERT_NE(ended, faults::CutOff::Other);
    auto loaded = load_identity_key(key, me);
    ASSERT_TRUE(loaded && *loaded);
    if (ended == faults::CutOff::Killed) {
      ++killed;
      EXPECT_EQ(**loaded, kOld);
      // The save was cut where the test chose: its temporary file holds that much.
      const auto left = temporaries();
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(fs::file_size(left.front()), cut);
    } else {
      EXPECT_EQ(**loaded, kNew);
      ASSERT_TRUE(save_identity_key(key, me, kOldSecret, kOldPublic));
    }
  }
  // Every cut short of the whole file lands inside the save.
  EXPECT_EQ(killed, static_cast<int>(size));
}

}  // namespace
}  // namespace vemora
