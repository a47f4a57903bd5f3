/*
 * Tests the extension folder checks, the private copy and the choice of extension folder against
 * real folders made under the system temporary folder. Each fixture makes a fresh mkdtemp root
 * holding a 0755 folder with one 0644 module. The table tests spoil that tree in one way per case
 * and rerun TearDown and SetUp, so no case sees another's changes. Each case expects both a
 * refusal and a message fragment. Cases that chown to another uid run only as root and are skipped
 * otherwise.
 */
#include "transport/extension_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace shell {
namespace {

namespace fs = std::filesystem;

class ExtensionFolderTest : public ::testing::Test {
 protected:
  // Modes are set explicitly with chmod so the process umask cannot change what the checks see.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "extension-folder-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    folder = root / "web-extensions";
    fs::create_directory(folder);
    chmod(folder.c_str(), 0755);
    module = folder / "module.so";
    std::ofstream(module) << "x";
    chmod(module.c_str(), 0644);
  }
  // remove_all on the root removes whatever a case left, including links and planted folders.
  void TearDown() override { fs::remove_all(root); }

  fs::path root, folder, module;
};

// Both a 0755/0644 tree and a 0700/0755 tree pass: only group and other write bits are refused,
// not read or execute bits.
TEST_F(ExtensionFolderTest, AFolderOnlyItsOwnerMayWriteIsUsed) {
  EXPECT_TRUE(check_extension_folder(folder));
  chmod(module.c_str(), 0755);
  chmod(folder.c_str(), 0700);
  EXPECT_TRUE(check_extension_folder(folder));
}

TEST_F(ExtensionFolderTest, AnythingOthersCouldChangeIsRefused) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* says;
  };
  const Case cases[] = {
      {"folder writable by the group", [&] { chmod(folder.c_str(), 0775); }, "may be written by other users"},
      {"folder writable by all", [&] { chmod(folder.c_str(), 01777); }, "may be written by other users"},
      {"module writable by all", [&] { chmod(module.c_str(), 0666); }, "may be written by other users"},
      {"module of another user", [&] { ASSERT_EQ(chown(module.c_str(), 12345, 12345), 0); }, "belongs to another user"},
      {"folder of another user", [&] { ASSERT_EQ(chown(folder.c_str(), 12345, 12345), 0); }, "belongs to another user"},
      {"a link to a module elsewhere",
       [&] {
         // The target is a plain file of ours, so only the link itself makes the entry fail: lstat
         // sees a link, not a regular file.
         std::ofstream(root / "elsewhere.so") << "y";
         fs::create_symlink(root / "elsewhere.so", folder / "linked.so");
       },
       "is not a plain file"},
      {"a folder inside", [&] { fs::create_directory(folder / "inner"); }, "is not a plain file"},
      {"the folder a link",
       [&] {
         // The folder's path becomes a link to a well-formed folder, and lstat on the path sees
         // the link and reports "is not a folder".
         fs::rename(folder, root / "real");
         fs::create_directory_symlink(root / "real", folder);
       },
       "is not a folder"},
      {"no folder", [&] { fs::remove_all(folder); }, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In this table, only the two chown cases expect "belongs to another user", so matching on the
    // message skips exactly those.
    if (geteuid() != 0 && std::string(c.says) == "belongs to another user") continue;  // needs chown
    // Each case starts from a fresh tree; the first TearDown removes the tree from the fixture's
    // own SetUp.
    TearDown();
    SetUp();
    c.spoil();
    auto checked = check_extension_folder(folder);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find(c.says), std::string::npos) << checked.error();
  }
}

// The copy WebKit is given: made from what was checked, in a folder only this
// user can reach, unaffected by a later swap of the source, gone afterwards.
class PrivateCopyTest : public ExtensionFolderTest {
 protected:
  // Adds a 0700 runtime folder as the private parent and gives the module distinct content, so the
  // copy can be told from a planted file.
  void SetUp() override {
    ExtensionFolderTest::SetUp();
    runtime = root / "runtime";
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    std::ofstream(module) << "our module";
  }
  static std::string content(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path runtime;
};

TEST_F(PrivateCopyTest, TheCopyIsPrivateAndOutlivesASwapOfTheSource) {
  auto copy = PrivateExtensionFolder::copy(folder, runtime, "app.web-extensions-");
  ASSERT_TRUE(copy) << copy.error();
  const fs::path made = (*copy)->path();
  // fs::canonical is used because copy places the folder under the canonical parent.
  EXPECT_EQ(made.parent_path(), fs::canonical(runtime));
  EXPECT_TRUE(made.filename().string().starts_with("app.web-extensions-"));
  struct stat st {};
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // 07777 drops the type bits but keeps setuid, setgid and sticky, so exactly 0700 is required.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(content(made / "module.so"), "our module");

  // Someone moves the checked folder away and plants another in its place.
  fs::rename(folder, root / "moved");
  // The swap happens after the copy is made. The copy was read through descriptors, so it keeps
  // the original bytes and gains no new file.
  fs::create_directory(folder);
  std::ofstream(folder / "module.so") << "planted";
  std::ofstream(folder / "planted.so") << "planted";
  EXPECT_EQ(content(made / "module.so"), "our module");
  EXPECT_FALSE(fs::exists(made / "planted.so"));

  // Resetting the unique_ptr runs the destructor, which removes the folder.
  copy->reset();
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(PrivateCopyTest, NoCopyFromAnUnsafeSourceOrIntoAnUnsafeParent) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* says;
  };
  const Case cases[] = {
      {"a link to a module elsewhere",
       [&] {
         std::ofstream(root / "elsewhere.so") << "y";
         fs::create_symlink(root / "elsewhere.so", folder / "linked.so");
       },
       "is not a plain file"},
      {"the source a link",
       [&] {
         fs::rename(folder, root / "real");
         fs::create_directory_symlink(root / "real", folder);
       },
       "is not a folder"},
      {"source writable by all", [&] { chmod(folder.c_str(), 0777); }, "may be written by other users"},
      {"module of another user", [&] { ASSERT_EQ(chown(module.c_str(), 12345, 12345), 0); }, "belongs to another user"},
      {"runtime folder writable by the group", [&] { chmod(runtime.c_str(), 0770); }, "may be written by other users"},
      {"runtime folder of another user", [&] { ASSERT_EQ(chown(runtime.c_str(), 12345, 12345), 0); },
       "is not this user's own"},
      {"a folder above it writable by all, not sticky", [&] { chmod(root.c_str(), 0777); },
       "may be written by other users"},
      {"a folder above it of another user", [&] { ASSERT_EQ(chown(root.c_str(), 12345, 12345), 0); },
       "belongs to another user"},
      {"no runtime folder", [&] { fs::remove(runtime); }, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Matched on the description, not the message, because "runtime folder of another user"
    // expects "is not this user's own".
    if (geteuid() != 0 && std::string(c.what).find("another user") != std::string::npos) continue;  // needs chown
    TearDown();
    SetUp();
    c.spoil();
    auto copy = PrivateExtensionFolder::copy(folder, runtime, "app.web-extensions-");
    ASSERT_FALSE(copy);
    EXPECT_NE(copy.error().find(c.says), std::string::npos) << copy.error();
    // Nothing is left behind in the runtime folder.
    std::error_code error;
    // Guarded because one case removes the runtime folder. Where it exists, a refused copy must
    // leave it empty.
    if (fs::is_directory(runtime, error)) {
      EXPECT_TRUE(fs::is_empty(runtime)) << c.what;
    }
    // Returns the root to 0700 after each case, undoing modes some cases set on it.
    chmod(root.c_str(), 0700);
  }
}

TEST_F(PrivateCopyTest, CopiesOfEndedRunsGoOthersStay) {
  // A process that has ended: a child that exited and was waited for.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const fs::path orphan = runtime / ("app.web-extensions-" + std::to_string(ended) + "-abcdef");
  // getppid names the process that started this test, which is still running, so its copy must
  // survive the sweep.
  const fs::path running = runtime / ("app.web-extensions-" + std::to_string(getppid()) + "-abcdef");
  // A name without the prefix is never touched, even though its folder looks like a copy.
  const fs::path other = runtime / "something-else";
  for (const fs::path& folder_made : {orphan, running, other}) {
    fs::create_directory(folder_made);
    std::ofstream(folder_made / "module.so") << "x";
  }
  auto copy = PrivateExtensionFolder::copy(folder, runtime, "app.web-extensions-");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(other));
  // The new copy carries this process's pid right after the prefix.
  EXPECT_TRUE((*copy)->path().filename().string().starts_with("app.web-extensions-" + std::to_string(getpid()) + "-"));
}

TEST_F(PrivateCopyTest, AStickyFolderAboveItIsSafe) {
  chmod(root.c_str(), 01777);  // as /tmp: others may not move what is ours
  EXPECT_TRUE(check_private_parent(runtime));
  chmod(root.c_str(), 0700);
}

TEST(ExtensionFolderOf, NextToTheProgramOrInTheBuildTree) {
  struct Case {
    const char* executable;
    const char* build_tree;
    const char* folder;
  };
  const Case cases[] = {
      {"/opt/app/bin/app", "", "/opt/app/bin/web-extensions"},
      {"/opt/app/bin/app", "/work/build", "/opt/app/bin/web-extensions"},
      {"/work/build/app", "/work/build", "/work/build/web-extensions"},
      {"/work/build/tests/host/probe", "/work/build", "/work/build/web-extensions"},
      {"/work/build2/probe", "/work/build", "/work/build2/web-extensions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    // The cases cover: no build tree; a tree not above the program; the program directly in the
    // tree; the program deep below it, which maps to the tree; and a sibling whose name only
    // starts like the tree's, which component comparison does not count as inside.
    EXPECT_EQ(extension_folder_of(c.executable, "web-extensions", c.build_tree), fs::path(c.folder));
  }
}

}  // namespace
}  // namespace shell
