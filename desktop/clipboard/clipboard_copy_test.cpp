// Copying text and received files to the clipboard.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "clipboard/clipboard_copy.h"
#include "clipboard/commands.h"
#include "file_actions/test_support.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

using testing::slurp;

// Fixture for the copy commands. The fake application's cache directory is tmp/cache, and each
// copy is expected to be staged under tmp/cache/clipboard. The commands are registered in a real
// registry, so each test calls them by name with bound arguments.
class CopyTest : public ::testing::Test {
 protected:
  CopyTest() {
    // No folder is created here, so the tests can check which folders the commands make themselves
    // and with which modes.
    app.cache_dir = tmp.path() / "cache";
    staging = tmp.path() / "cache" / "clipboard";
    register_clipboard_commands(registry);
  }
  CommandResult copy_text(const std::string& text) {
    return testing::call_json(registry, app, "copy_text_to_clipboard", {{"text", text}});
  }
  // The name travels percent-encoded in the x-vemora-filename header and the body is the file's
  // bytes. With raw false the same request is refused with the file-data error, as the last case
  // of RefusedRequestsCreateNothing shows.
  CommandResult copy_file(const std::string& encoded_name, const std::string& body, bool raw = true) {
    return testing::call_raw(registry, app, "copy_file_to_clipboard", body, {{"x-vemora-filename", encoded_name}}, raw);
  }
  // The error_code overload makes a missing staging folder give an empty list instead of throwing,
  // so "no copy folder left" also holds when staging was never made.
  std::vector<std::filesystem::path> copy_folders() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(staging, ec)) out.push_back(e.path());
    return out;
  }
  // Success becomes "<ok>", so an unexpected success shows as a readable mismatch instead of a
  // call to error() on a value.
  static std::string error_of(const CommandResult& r) { return r ? std::string("<ok>") : r.error(); }

  testing::TempDir tmp;
  shell::fake::FakeApplication app;
  CommandRegistry registry;
  std::filesystem::path staging;
};

// Texts must reach the clipboard byte for byte, including an empty text and surrounding spaces. A
// failed open and a failed write give different messages.
TEST_F(CopyTest, TextGoesToTheClipboardAsReceived) {
  for (const std::string text : {"你好 world\n", "", " padded "}) {
    ASSERT_TRUE(copy_text(text));
    EXPECT_EQ(app.clipboard_fake.text, text);
  }
  app.clipboard_fake.fail_open = "no display";
  EXPECT_EQ(error_of(copy_text("x")), "无法访问系统剪贴板，请重试");
  // Clearing the failure and copying again shows that a failed open leaves nothing behind that
  // blocks later copies.
  app.clipboard_fake.fail_open.reset();  // the next copy tries again
  EXPECT_TRUE(copy_text("again"));
  app.clipboard_fake.fail_write = "refused";
  EXPECT_EQ(error_of(copy_text("x")), "复制失败，请稍后重试");
}

// The same name copied twice must land in two separate folders, so the second copy never
// overwrites the first copy's file.
TEST_F(CopyTest, EachFileCopyGetsItsOwnFolder) {
  ASSERT_TRUE(copy_file("%E6%8A%A5%E5%91%8A.pdf", "first"));
  ASSERT_EQ(app.clipboard_fake.files.size(), 1u);
  const auto first = app.clipboard_fake.files[0];
  ASSERT_TRUE(copy_file("%E6%8A%A5%E5%91%8A.pdf", "second"));
  // Reading index 0 again relies on each copy replacing the fake clipboard's file list rather than
  // adding to it.
  const auto second = app.clipboard_fake.files[0];

  EXPECT_NE(first.parent_path(), second.parent_path());
  for (const auto& p : {first, second}) {
    EXPECT_EQ(p.filename(), "报告.pdf");
    EXPECT_EQ(p.parent_path().parent_path(), staging);
    const std::string folder = p.parent_path().filename().string();
    // "file-" is 5 characters, so a folder name of 11 characters leaves 6 for the part that
    // differs between copies.
    EXPECT_TRUE(folder.starts_with("file-") && folder.size() == 11) << folder;
  }
  // Both staged files keep their own bytes, so a new copy does not remove an earlier copy's
  // folder.
  EXPECT_EQ(slurp(first), "first");
  EXPECT_EQ(slurp(second), "second");
}

TEST_F(CopyTest, NamesLongerThanTheFileSystemTakesAreCopiedUnderAShortenedName) {
  // Each case pairs a name with the shortened on_disk name the staging must choose. The list is
  // cleared first so the size check counts only this copy.
  for (const auto& c : testing::long_names()) {
    app.clipboard_fake.files.clear();
    auto copied = copy_file(testing::percent_encoded(c.name), "clip bytes");
    ASSERT_TRUE(copied) << c.name.size() << ": " << copied.error();
    ASSERT_EQ(app.clipboard_fake.files.size(), 1u);
    EXPECT_EQ(app.clipboard_fake.files[0].filename().string(), c.on_disk);
    EXPECT_EQ(slurp(app.clipboard_fake.files[0]), "clip bytes");
  }
}

TEST_F(CopyTest, StagedCopiesAreThisUsersOnly) {
  ::umask(022);
  ASSERT_TRUE(copy_file("a.txt", "private"));
  const auto file = app.clipboard_fake.files.at(0);
  EXPECT_EQ(testing::mode_of(tmp.path() / "cache"), 0700u);
  EXPECT_EQ(testing::mode_of(staging), 0700u);
  EXPECT_EQ(testing::mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(testing::mode_of(file), 0600u);
}

// The staging folder is this program's own: a link in its place, or a folder
// another user made there, is never written into.
TEST_F(CopyTest, AStagingFolderThatIsALinkOrSomeoneElsesIsNotWrittenInto) {
  // Planted links point into outside. Finding it still empty afterwards shows nothing was written
  // through a link.
  const auto outside = tmp.path() / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(tmp.path() / "cache");
  struct Case {
    const char* label;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to a folder", [&] { std::filesystem::create_directory_symlink(outside, staging); }},
      {"a link to a name not there yet",
       [&] { std::filesystem::create_directory_symlink(outside / "made-by-us", staging); }},
      {"another user's folder",
       [&] {
         // Mode 0777 makes the folder writable by everyone. When the test runs as root, chown to
         // uid 4242 then gives it an owner other than the running user.
         std::filesystem::create_directory(staging);
         ::chmod(staging.c_str(), 0777);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(staging.c_str(), 4242, 4242), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    // Only root can give the folder another owner, so without root this case cannot be set up and
    // is skipped.
    if (std::string(c.label) == "another user's folder" && ::geteuid() != 0) continue;  // needs a second owner
    // remove_all does not follow a link; it removes the planted link itself, so each case starts
    // from an empty place.
    std::filesystem::remove_all(staging);
    c.plant();
    app.clipboard_fake.files.clear();
    // Every planted case is refused with the same message as a staging folder that cannot be
    // created at all, before any bytes are written.
    EXPECT_EQ(error_of(copy_file("a.txt", "secret bytes")), "无法创建文件缓存目录，请检查磁盘空间和权限") << c.label;
    EXPECT_TRUE(app.clipboard_fake.files.empty()) << c.label;
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << c.label;
    std::error_code ec;
    // symlink_status does not follow the link. So this checks emptiness only where staging is a
    // real folder, the other user's case; the link cases were already covered by outside staying
    // empty.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(staging, ec))) {
      EXPECT_TRUE(std::filesystem::is_empty(staging)) << c.label;
    }
  }
  // Once the folder is the program's own again, copies work.
  std::filesystem::remove_all(staging);
  // After removal the staging folder is made fresh by the copy itself, and that folder is
  // accepted.
  ASSERT_TRUE(copy_file("a.txt", "bytes"));
  EXPECT_EQ(slurp(app.clipboard_fake.files.at(0)), "bytes");
}

// Names other file systems reserve characters of are ordinary ones here: the
// file is staged under its own name, with the bytes received.
TEST_F(CopyTest, NamesThisFileSystemHoldsAreStagedAsTheyAre) {
  // The file must keep exactly the decoded name and the bytes sent, with no character replaced.
  for (const std::string& name : testing::names_other_systems_refuse()) {
    app.clipboard_fake.files.clear();
    auto copied = copy_file(testing::percent_encoded(name), "bytes of " + name);
    ASSERT_TRUE(copied) << name << ": " << copied.error();
    ASSERT_EQ(app.clipboard_fake.files.size(), 1u) << name;
    EXPECT_EQ(app.clipboard_fake.files[0].filename(), name);
    EXPECT_EQ(slurp(app.clipboard_fake.files[0]), "bytes of " + name);
  }
}

// The body is the same JSON text for every case, so each refusal comes from the header or the raw
// flag alone.
TEST_F(CopyTest, RefusedRequestsCreateNothing) {
  struct Case {
    std::optional<std::string> header;
    bool raw;
    std::string error;
  };
  // A missing header, a raw UTF-8 name and a name with a newline all give the missing-name error.
  // %FF decodes to a byte that is not valid UTF-8. %2F decodes to "/", %09 to a tab, and ".." is
  // refused as it stands.
  for (const auto& c : std::vector<Case>{{std::nullopt, true, "缺少文件名，无法复制"},
                                         {"报告.pdf", true, "缺少文件名，无法复制"},
                                         {"a\nb", true, "缺少文件名，无法复制"},
                                         {"%FF", true, "文件名编码无效"},
                                         {"a%2Fb", true, "文件名无效，无法复制此文件"},
                                         {"a%09b.txt", true, "文件名无效，无法复制此文件"},
                                         {"..", true, "文件名无效，无法复制此文件"},
                                         {"%FF", false, "文件名编码无效"},
                                         {"a.txt", false, "文件数据无效，无法复制"}}) {
    shell::Headers headers;
    if (c.header) headers["x-vemora-filename"] = *c.header;
    auto r = testing::call_raw(registry, app, "copy_file_to_clipboard", "{\"a\":1}", headers, c.raw);
    EXPECT_EQ(error_of(r), c.error) << c.header.value_or("<none>");
  }
  // No cache folder exists afterwards, so every refusal happens before anything touches the disk.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "cache"));
  EXPECT_TRUE(app.clipboard_fake.files.empty());

  // Without a cache directory the copy fails with its own message instead of staging anywhere
  // else.
  app.cache_dir.reset();
  EXPECT_EQ(error_of(copy_file("a.txt", "x")), "无法访问文件缓存目录");
}

// After each kind of failure the staging folder holds no per-copy folder.
TEST_F(CopyTest, FailuresLeaveNoCopyFolder) {
  app.clipboard_fake.fail_write = "refused";
  EXPECT_EQ(error_of(copy_file("a.txt", "x")), "复制文件失败，请稍后重试");
  EXPECT_TRUE(copy_folders().empty());
  app.clipboard_fake.fail_write.reset();
  app.clipboard_fake.fail_open = "no display";
  EXPECT_EQ(error_of(copy_file("a.txt", "x")), "无法访问系统剪贴板，请重试");
  EXPECT_TRUE(copy_folders().empty());
  app.clipboard_fake.fail_open.reset();

  // The write fails half way (file size limit, in a child process).
  const std::string big(2 * 1024 * 1024, 'b');
  // The limit is set in a forked child so it never affects the test process. SIGXFSZ is ignored so
  // the over-limit write returns an error (EFBIG) instead of killing the child.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024 * 1024, 1024 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // stage_clipboard_file is called directly with the fixture's staging path, bypassing the
    // command and its checks of the name.
    auto r = stage_clipboard_file(app.clipboard(), staging, "big.bin", testing::bytes_of(big));
    ::_exit(!r && r.error() == "无法写入文件，请检查磁盘空间和权限" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent finds no folder left, so the child's failed staging removed the folder it had made.
  EXPECT_TRUE(copy_folders().empty());

  // The staging folder cannot be made: a file stands in its place.
  std::filesystem::remove_all(staging);
  // A regular file at the staging path makes folder creation fail. It gives the same message as a
  // planted link.
  testing::spit(staging, "not a folder");
  EXPECT_EQ(error_of(copy_file("a.txt", "x")), "无法创建文件缓存目录，请检查磁盘空间和权限");
}

}  // namespace
}  // namespace vemora
