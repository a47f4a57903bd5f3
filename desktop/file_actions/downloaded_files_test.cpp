// The downloaded-file store through its commands.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file_actions/attachment_dir.h"
#include "file_actions/commands.h"
#include "file_actions/downloaded_files.h"
#include "file_actions/stored_file.h"
#include "file_actions/test_support.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

using testing::bytes_of;
using testing::slurp;
using testing::spit;
using testing::text_of;

// Each test gets a fresh temporary directory, a fake application whose data directory lies inside
// it, and a registry holding the file commands. The helpers call commands by name through the
// registry, so their arguments pass through the same bindings as the page's calls.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    // The data directory is only named here, not created, which lets StoreChecksInOrder see that a
    // refused store created nothing.
    app.data_dir = tmp.path() / "data";
    register_file_action_commands(registry);
  }

  CommandResult store(const std::string& user, const std::string& file, const std::string& name,
                      const std::string& body) {
    // The name is passed as given, so callers percent-encode it themselves.
    return testing::store_download(registry, app, user, file, name, body);
  }
  CommandResult read(const std::string& user, const std::string& file, std::uint64_t start, std::uint64_t end) {
    return testing::call_json(registry, app, "read_downloaded_file",
                              {{"userId", user}, {"fileId", file}, {"start", start}, {"end", end}});
  }
  CommandResult ids_call(const std::string& name, const std::string& user = "u1", const std::string& file = "f1") {
    return testing::call_json(registry, app, name, {{"userId", user}, {"fileId", file}});
  }
  bool exists(const std::string& user = "u1", const std::string& file = "f1") {
    auto r = ids_call("cached_file_exists", user, file);
    // An error answer also counts as absent, as does any JSON answer other than true.
    return r && r->json == true;
  }
  std::filesystem::path folder(const std::string& user = "u1", const std::string& file = "f1") {
    // The result is dereferenced without a check, so only valid ids may be passed.
    return *attachment_dir(app, user, file);
  }
  // Success maps to "<ok>", so one string comparison covers both outcomes.
  static std::string error_of(const CommandResult& r) { return r ? std::string("<ok>") : r.error(); }

  testing::TempDir tmp;
  shell::fake::FakeApplication app;
  CommandRegistry registry;
};

TEST_F(StoreTest, StoresAndReadsBackUnderTheRecordedName) {
  // The user id "u:1" lands in folder "u_1", and the percent-encoded name is stored decoded as
  // 文.txt.
  ASSERT_TRUE(store("u:1", "f1", "%E6%96%87.txt", "hello world"));
  const auto dir = folder("u_1", "f1");
  EXPECT_EQ(slurp(dir / "content" / "文.txt"), "hello world");
  EXPECT_EQ(slurp(dir / "filename"), "文.txt");
  EXPECT_TRUE(exists("u:1"));
  EXPECT_TRUE(exists("u_1"));  // the same folder
  // Bytes 6 up to, but not including, 11 of "hello world" are "world".
  auto r = read("u:1", "f1", 6, 11);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, Answer::Kind::Raw);
  EXPECT_EQ(text_of(r->bytes), "world");

  // Same name again replaces the content; a second name adds a file and is served.
  ASSERT_TRUE(store("u:1", "f1", "%E6%96%87.txt", "second"));
  EXPECT_EQ(text_of(read("u:1", "f1", 0, 6)->bytes), "second");
  // A second name joins the first in content and becomes the file served, while 文.txt keeps its
  // bytes.
  ASSERT_TRUE(store("u:1", "f1", "b.bin", "third!"));
  EXPECT_EQ(slurp(dir / "content" / "文.txt"), "second");
  EXPECT_EQ(text_of(read("u:1", "f1", 0, 6)->bytes), "third!");
  // No temporary file stays behind.
  for (const auto& e : std::filesystem::directory_iterator(dir / "content"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
}

// Names of 255 bytes are the longest one folder entry takes; longer ones are
// stored under a shortened name, and every command finds the file again.
TEST_F(StoreTest, NamesLongerThanTheFileSystemTakesAreStoredShortenedAndFoundByEveryCommand) {
  // Each case pairs a name too long for one folder entry with the shortened name it is stored
  // under.
  for (const auto& c : testing::long_names()) {
    // The file id carries the name's length, so every case gets a folder of its own.
    const std::string file = "f" + std::to_string(c.name.size());
    auto stored = store("u1", file, testing::percent_encoded(c.name), "the bytes");
    ASSERT_TRUE(stored) << c.name.size() << ": " << stored.error();
    const auto dir = folder("u1", file);
    // The user's name is the one recorded; the bytes are under the shortened one.
    EXPECT_EQ(slurp(dir / "filename"), c.name);
    EXPECT_EQ(slurp(dir / "content" / c.on_disk), "the bytes");
    EXPECT_TRUE(exists("u1", file));
    auto r = read("u1", file, 4, 9);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(text_of(r->bytes), "bytes");

    // The fakes are cleared so the counts below see only this case's calls.
    app.opener_fake.opened.clear();
    app.opener_fake.revealed.clear();
    ASSERT_TRUE(ids_call("open_downloaded_file", "u1", file)) << c.name.size();
    ASSERT_TRUE(ids_call("reveal_downloaded_file", "u1", file)) << c.name.size();
    ASSERT_EQ(app.opener_fake.opened.size(), 1u);
    ASSERT_EQ(app.opener_fake.revealed.size(), 1u);
    // Both open and reveal must be handed the shortened on-disk path, not the recorded name.
    EXPECT_EQ(app.opener_fake.opened[0], dir / "content" / c.on_disk);
    EXPECT_EQ(app.opener_fake.revealed[0], dir / "content" / c.on_disk);

    // Stored again under the same name: the same file is replaced, no second one appears.
    ASSERT_TRUE(store("u1", file, testing::percent_encoded(c.name), "new bytes"));
    EXPECT_EQ(slurp(dir / "content" / c.on_disk), "new bytes");
    // A single entry in content shows that storing again replaced the shortened file instead of
    // adding another.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "content"), {}), 1);
  }
}

// Names holding characters other file systems reserve are ordinary here: the
// file is stored under its own name, and every command finds it.
TEST_F(StoreTest, NamesThisFileSystemHoldsAreStoredAsTheyAreAndFoundByEveryCommand) {
  int n = 0;
  for (const std::string& name : testing::names_other_systems_refuse()) {
    // The counter gives each name its own file id, and so its own folder.
    const std::string file = "f" + std::to_string(++n);
    const std::string body = "bytes of " + name;
    auto stored = store("u1", file, testing::percent_encoded(name), body);
    ASSERT_TRUE(stored) << name << ": " << stored.error();
    const auto dir = folder("u1", file);
    EXPECT_EQ(slurp(dir / "filename"), name);
    EXPECT_EQ(slurp(dir / "content" / name), body);
    EXPECT_TRUE(exists("u1", file)) << name;
    auto r = read("u1", file, 0, body.size());
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(text_of(r->bytes), body);

    app.opener_fake.opened.clear();
    app.opener_fake.revealed.clear();
    ASSERT_TRUE(ids_call("open_downloaded_file", "u1", file)) << name;
    ASSERT_TRUE(ids_call("reveal_downloaded_file", "u1", file)) << name;
    EXPECT_EQ(app.opener_fake.opened, std::vector{dir / "content" / name});
    EXPECT_EQ(app.opener_fake.revealed, std::vector{dir / "content" / name});
  }
}

TEST_F(StoreTest, StoredFilesAndTheirFoldersAreThisUsersOnly) {
  ::umask(022);
  // With umask 022, new folders would be 0755 and new files 0644, so the 0700 and 0600 below come
  // from the store setting the modes itself.
  ASSERT_TRUE(store("u1", "f1", "a.txt", "secret"));
  const auto dir = folder();
  // Every folder from the attachments root down through the user and file folders to content must
  // be 0700.
  for (const auto& d : {dir.parent_path().parent_path(), dir.parent_path(), dir, dir / "content"})
    EXPECT_EQ(testing::mode_of(d), 0700u) << d;
  EXPECT_EQ(testing::mode_of(dir / "content" / "a.txt"), 0600u);
  EXPECT_EQ(testing::mode_of(dir / "filename"), 0600u);

  // A record an earlier version left readable is narrowed when written again.
  std::filesystem::permissions(dir / "filename", std::filesystem::perms(0644));
  // Writing the record again after it was widened to 0644 must bring it back to 0600.
  ASSERT_TRUE(store("u1", "f1", "b.txt", "more"));
  EXPECT_EQ(testing::mode_of(dir / "filename"), 0600u);
  EXPECT_EQ(testing::mode_of(dir / "content" / "b.txt"), 0600u);
}

TEST_F(StoreTest, StoreChecksInOrder) {
  struct Case {
    shell::Headers headers;
    bool raw;
    std::string error;
  };
  // A complete set of headers; each case changes or removes one of them.
  const shell::Headers good{{"x-vemora-user", "u1"}, {"x-vemora-file", "f1"}, {"x-vemora-filename", "a.txt"}};
  auto with = [&](const std::string& key, const std::string& value) {
    auto h = good;
    h[key] = value;
    return h;
  };
  auto without = [&](const std::string& key) {
    auto h = good;
    h.erase(key);
    return h;
  };
  // The cases follow the order in which the store checks: headers, name decoding, name rule, body
  // kind, then ids. A case that fails two checks shows which check runs first.
  const std::vector<Case> cases = {
      {without("x-vemora-user"), true, "缺少文件信息"},
      {without("x-vemora-file"), true, "缺少文件信息"},
      {without("x-vemora-filename"), true, "缺少文件信息"},
      {with("x-vemora-filename", "文.txt"), true, "缺少文件信息"},  // raw non-ASCII
      {with("x-vemora-user", "u\xC3\xA9"), true, "缺少文件信息"},
      {with("x-vemora-filename", "%FF"), true, "文件名编码无效"},
      {with("x-vemora-filename", "a%2Fb"), true, "文件名无效，无法复制此文件"},
      {with("x-vemora-filename", "..%2F..%2Fescape"), true, "文件名无效，无法复制此文件"},
      {with("x-vemora-filename", "%00"), true, "文件名无效，无法复制此文件"},
      {with("x-vemora-filename", "a%0Ab.txt"), true, "文件名无效，无法复制此文件"},
      {with("x-vemora-filename", ".."), true, "文件名无效，无法复制此文件"},
      // A JSON body is refused only after the headers and the name passed.
      {with("x-vemora-filename", "%FF"), false, "文件名编码无效"},
      {good, false, "文件数据无效"},
      {with("x-vemora-user", "bad user"), true, "文件标识无效"},
      {with("x-vemora-file", "../../etc"), true, "文件标识无效"},
      // Only the name is percent-decoded: an encoded id stays invalid.
      {with("x-vemora-user", "a%3Ab"), true, "文件标识无效"},
  };
  for (const auto& c : cases) {
    // Every case sends the body "{}"; c.raw decides whether it arrives as raw bytes or as JSON.
    auto r = testing::call_raw(registry, app, "store_downloaded_file", "{}", c.headers, c.raw);
    EXPECT_EQ(error_of(r), c.error) << c.headers.at("x-vemora-filename") << " raw=" << c.raw;
  }
  // No refused store, however far it got, created the data directory.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "data"));  // nothing was created

  // With no data directory at all, the store fails with the directory error.
  app.data_dir.reset();
  EXPECT_EQ(error_of(store("u1", "f1", "a.txt", "x")), "无法访问文件目录");
}

TEST_F(StoreTest, ReadRanges) {
  // Just over 0x400000 bytes, the largest read the cases accept, so a whole window fits with room
  // to spare before the end.
  const std::uint64_t size = 4 * 1024 * 1024 + 10;
  std::string content(size, '\0');
  // With i * 7, each byte differs from its neighbours, so a read at the wrong offset shows up.
  for (std::uint64_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(store("u1", "f1", "big.bin", content));

  struct Case {
    std::uint64_t start, end;
    bool ok;
  };
  // Empty ranges pass, even at the end. Exactly 0x400000 bytes pass and one more byte fails.
  // Ranges past the end, reversed ranges and an end of UINT64_MAX all fail.
  for (const auto& c : std::vector<Case>{{0, 0, true},
                                         {size, size, true},
                                         {size - 3, size, true},
                                         {0, 0x400000, true},
                                         {10, 10 + 0x400000, true},
                                         {0, 0x400001, false},
                                         {size - 1, size + 1, false},
                                         {size + 1, size + 1, false},
                                         {5, 4, false},
                                         {0, UINT64_MAX, false}}) {
    auto r = read("u1", "f1", c.start, c.end);
    ASSERT_EQ(r.has_value(), c.ok) << c.start << ".." << c.end;
    if (c.ok) {
      EXPECT_EQ(text_of(r->bytes), content.substr(c.start, c.end - c.start));
    } else {
      EXPECT_EQ(r.error(), "文件读取范围无效");
    }
  }
  // The bridge refuses malformed offsets before the body runs.
  for (const Json& bad : {Json(1.5), Json(-1), Json("0")}) {
    // A fraction, a negative number and a string are refused by the binding, and the error names
    // the field.
    auto r = testing::call_json(registry, app, "read_downloaded_file",
                                {{"userId", "u1"}, {"fileId", "f1"}, {"start", bad}, {"end", 4}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("start"), std::string::npos);
  }
}

TEST_F(StoreTest, MissingOrDamagedRecords) {
  EXPECT_FALSE(exists());
  // Before any store there is no record, so the missing-file error comes back.
  EXPECT_EQ(error_of(read("u1", "f1", 0, 0)), "本地文件不存在，请重新下载");
  ASSERT_TRUE(store("u1", "f1", "a.txt", "abc"));
  const auto dir = folder();

  struct Case {
    std::string record;
    std::string error;
  };
  // Each damaged filename record gives the same error from every command. A name failing the name
  // rule gives the invalid-name text. The \xFF record reads as missing. A valid name with no file
  // behind it reads as moved or deleted.
  for (const auto& c : std::vector<Case>{{"a.txt\n", "文件名无效，无法复制此文件"},
                                         {"\xFF", "本地文件不存在，请重新下载"},
                                         {"../../../etc/passwd", "文件名无效，无法复制此文件"},
                                         {"/etc/passwd", "文件名无效，无法复制此文件"},
                                         {"..", "文件名无效，无法复制此文件"},
                                         {"gone.txt", "本地文件已移动或删除，请重新下载"}}) {
    spit(dir / "filename", c.record);
    EXPECT_FALSE(exists()) << c.record;
    for (const char* cmd : {"open_downloaded_file", "reveal_downloaded_file"})
      EXPECT_EQ(error_of(ids_call(cmd)), c.error) << cmd << " " << c.record;
    EXPECT_EQ(error_of(read("u1", "f1", 0, 0)), c.error) << c.record;
  }
  spit(dir / "filename", "a.txt");
  // A folder standing under the recorded name is no file: read reports it as moved or deleted.
  // Across this whole test the opener is never called.
  std::filesystem::create_directory(dir / "content" / "dir.txt");
  spit(dir / "filename", "dir.txt");
  EXPECT_EQ(error_of(read("u1", "f1", 0, 0)), "本地文件已移动或删除，请重新下载");
  EXPECT_TRUE(app.opener_fake.opened.empty());
}

TEST_F(StoreTest, LinksPlantedInTheStoreAreNeverFollowed) {
  const auto outside = tmp.path() / "outside";
  spit(outside / "secret.txt", "secret");
  ASSERT_TRUE(store("u1", "f1", "a.txt", "abc"));
  const auto dir = folder();

  // The content file replaced by a link to a file outside the store.
  std::filesystem::remove(dir / "content" / "a.txt");
  // A link in place of the content file is refused. exists is false, and read and open give the
  // moved error without touching the link's target.
  std::filesystem::create_symlink(outside / "secret.txt", dir / "content" / "a.txt");
  EXPECT_FALSE(exists());
  EXPECT_EQ(error_of(read("u1", "f1", 0, 3)), "本地文件已移动或删除，请重新下载");
  EXPECT_EQ(error_of(ids_call("open_downloaded_file")), "本地文件已移动或删除，请重新下载");
  EXPECT_TRUE(app.opener_fake.opened.empty());

  // The `filename` record as a link: never read, and a store never writes through it.
  std::filesystem::remove(dir / "filename");
  // A linked record reads as missing, a store cannot record through it, and the file it points to
  // keeps its bytes.
  std::filesystem::create_symlink(outside / "secret.txt", dir / "filename");
  EXPECT_EQ(error_of(read("u1", "f1", 0, 3)), "本地文件不存在，请重新下载");
  EXPECT_EQ(error_of(store("u1", "f1", "b.txt", "new")), "无法记录文件路径");
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");

  // A linked `content` folder or file folder: nothing is written or read there.
  std::filesystem::remove_all(folder("u1", "f2").parent_path() / "f2");
  // f2 is a real folder whose content entry links outside the store. Storing fails to create
  // content there, and reading refuses it.
  std::filesystem::create_directories(folder("u1", "f2"));
  std::filesystem::create_directory_symlink(outside, folder("u1", "f2") / "content");
  EXPECT_EQ(error_of(store("u1", "f2", "c.txt", "new")), "无法创建文件目录，请检查权限");
  spit(folder("u1", "f2") / "filename", "secret.txt");
  EXPECT_EQ(error_of(read("u1", "f2", 0, 3)), "本地文件已移动或删除，请重新下载");

  // Here the file folder itself is the link. The store fails, and outside still holds only
  // secret.txt.
  std::filesystem::create_directory_symlink(outside, folder("u1", "f3"));
  EXPECT_EQ(error_of(store("u1", "f3", "d.txt", "new")), "无法创建文件目录，请检查权限");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
}

TEST_F(StoreTest, AStoreRootMovedElsewhereAndLinkedStillWorks) {
  // The user moved `attachments` to another disk and left a link in its place.
  ASSERT_TRUE(store("u1", "f1", "a.txt", "abc"));
  // root is the attachments folder, two levels above the file folder.
  const auto root = folder().parent_path().parent_path();
  const auto moved = tmp.path() / "other-disk" / "attachments";
  std::filesystem::create_directories(moved.parent_path());
  std::filesystem::rename(root, moved);
  // A link at the root is followed, unlike links below it. Existing files are still found, and new
  // users are written into the moved folder.
  std::filesystem::create_directory_symlink(moved, root);

  EXPECT_TRUE(exists());
  EXPECT_EQ(text_of(read("u1", "f1", 0, 3)->bytes), "abc");
  ASSERT_TRUE(store("u2", "f9", "b.txt", "new user"));
  EXPECT_EQ(slurp(moved / "u2" / "f9" / "content" / "b.txt"), "new user");
  EXPECT_TRUE(ids_call("open_downloaded_file"));

  // Below the root, links are still refused.
  const auto outside = tmp.path() / "outside";
  std::filesystem::create_directories(outside);
  // A user folder linked outside the moved root is still refused, and nothing lands outside.
  std::filesystem::create_directory_symlink(outside, moved / "u3");
  EXPECT_EQ(error_of(store("u3", "f1", "c.txt", "x")), "无法创建文件目录，请检查权限");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

// A store killed half way through writing its temporary file, and one whose
// write or rename fails, leave the previous content and record whole.
TEST_F(StoreTest, InterruptedOrFailedStoreKeepsThePreviousFile) {
  ASSERT_TRUE(store("u1", "f1", "a.txt", "old content"));
  const auto dir = folder();
  const std::string big(8 * 1024 * 1024, 'n');

  // Child dies (SIGXFSZ) when its write passes the file size limit.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child sets a 1 MiB file size limit and writes 8 MiB. Passing the limit raises SIGXFSZ,
    // which kills the child mid-write.
    rlimit limit{1024 * 1024, 1024 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)write_stored_file(dir, "a.txt", bytes_of(big));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // After the kill, the old content, the record and exists are all as they were.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(slurp(dir / "content" / "a.txt"), "old content");
  EXPECT_EQ(slurp(dir / "filename"), "a.txt");
  EXPECT_TRUE(exists());

  // Same limit with the signal ignored: the write fails and is cleaned up.
  pid = ::fork();
  ASSERT_GE(pid, 0);
  // With SIGXFSZ ignored, the write fails instead of dying. The child reports the result through
  // its exit code, because expectations in a forked child do not reach the parent.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024 * 1024, 1024 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = write_stored_file(dir, "b.txt", bytes_of(big));
    ::_exit(!r && r.error() == "文件保存失败，请检查磁盘空间" ? 0 : 1);
  }
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The rename fails: a folder stands where the file would go.
  std::filesystem::create_directories(dir / "content" / "c.txt" / "inside");
  // A folder at content/c.txt makes the final rename fail, and the record still names a.txt.
  auto r = write_stored_file(dir, "c.txt", bytes_of("new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "文件保存失败，请检查权限");
  EXPECT_EQ(slurp(dir / "filename"), "a.txt");
  EXPECT_EQ(slurp(dir / "content" / "a.txt"), "old content");

  // The killed store left its temporary file beside the records, none among
  // the stored files; the failed ones left none.
  int temps = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".tmp") != std::string::npos) ++temps;
  EXPECT_EQ(temps, 1);
  for (const auto& e : std::filesystem::directory_iterator(dir / "content"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
}

TEST_F(StoreTest, OpenAsksTheOpenerForTheStoredFile) {
  ASSERT_TRUE(store("u1", "f1", "a.txt", "abc"));
  ASSERT_TRUE(ids_call("open_downloaded_file"));
  ASSERT_EQ(app.opener_fake.opened.size(), 1u);
  EXPECT_EQ(app.opener_fake.opened[0], folder() / "content" / "a.txt");
  // With the fake opener failing, open answers with the text that suggests saving a copy.
  app.opener_fake.fail_open = "no handler";
  EXPECT_EQ(error_of(ids_call("open_downloaded_file")), "无法打开文件，请使用另存为后选择应用");
}

TEST_F(StoreTest, RevealPrefersTheSavedCopyAndFallsBack) {
  ASSERT_TRUE(store("u1", "f1", "a.txt", "abc"));
  const auto dir = folder();
  const auto stored = dir / "content" / "a.txt";
  const auto copy = tmp.path() / "saved" / "a copy.txt";
  spit(copy, "abc");

  struct Case {
    std::string record;  // export.json content; empty: none
    bool copy_exists, stored_exists;
    std::optional<std::filesystem::path> shown;
    std::string error;
  };
  // A well-formed record: the copy's absolute path as one JSON string.
  const std::string good = Json(copy.string()).dump();
  // A readable record pointing at an existing copy wins, and whitespace around it is allowed. A
  // missing copy, or a record that is not a lone absolute string, falls back to the stored file.
  // With both files gone, the stored file's error is the answer.
  const std::vector<Case> cases = {
      {good, true, true, copy, ""},
      {"  " + good + "\n", true, true, copy, ""},
      {good, false, true, stored, ""},  // the copy was deleted
      {good, true, false, copy, ""},    // the stored file was deleted
      {good, false, false, std::nullopt, "本地文件已移动或删除，请重新下载"},
      {"", true, true, stored, ""},           // never saved
      {good + " x", true, true, stored, ""},  // something after the string
      {"[\"" + copy.string() + "\"]", true, true, stored, ""},
      {"\"relative/a.txt\"", true, true, stored, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "export.json");
    // An empty record in a case means there is no export.json at all.
    if (!c.record.empty()) spit(dir / "export.json", c.record);
    if (c.copy_exists)
      spit(copy, "abc");
    else
      std::filesystem::remove(copy);
    if (c.stored_exists)
      spit(stored, "abc");
    else
      std::filesystem::remove(stored);
    app.opener_fake.revealed.clear();
    auto r = ids_call("reveal_downloaded_file");
    if (c.shown) {
      ASSERT_TRUE(r) << r.error() << " " << c.record;
      ASSERT_EQ(app.opener_fake.revealed.size(), 1u);
      EXPECT_EQ(app.opener_fake.revealed[0], *c.shown) << c.record;
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
  }
  spit(stored, "abc");
  // A reveal that the file manager refuses gives the not-shown error.
  app.opener_fake.fail_reveal = "no file manager";
  EXPECT_EQ(error_of(ids_call("reveal_downloaded_file")), "无法打开文件所在目录");
}

// The answer waits for the outcome of showing the file (the file manager's
// answer, or the folder opened instead), and says when nothing showed it.
TEST_F(StoreTest, RevealAnswersOnlyOnceTheFileIsShownOrKnownNotToBe) {
  ASSERT_TRUE(store("u1", "f1", "a.txt", "abc"));
  // hold_reveal keeps each reveal callback, so the test decides when and how it completes.
  app.opener_fake.hold_reveal = true;
  for (const bool shown : {true, false}) {
    app.opener_fake.held_reveals.clear();
    // start_json returns a slot that is filled only when the command replies.
    auto slot = testing::start_json(registry, app, "reveal_downloaded_file", {{"userId", "u1"}, {"fileId", "f1"}});
    ASSERT_EQ(app.opener_fake.held_reveals.size(), 1u);
    EXPECT_FALSE(slot->has_value()) << "answered before the outcome was known";
    // Releasing the held reveal, with success or failure, is what fills the slot.
    app.opener_fake.held_reveals[0](shown ? shell::Status{} : shell::fail("no file manager, no folder application"));
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ(error_of(**slot), shown ? "<ok>" : "无法打开文件所在目录");
  }
  app.opener_fake.hold_reveal = false;
  // Nothing reaches the main thread: nothing can show it.
  app.fail_post = "the main loop is gone";
  // When posting to the main thread fails, the answer is already in the slot by the time
  // start_json returns.
  auto slot = testing::start_json(registry, app, "reveal_downloaded_file", {{"userId", "u1"}, {"fileId", "f1"}});
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ(error_of(**slot), "无法打开文件所在目录");
}

}  // namespace
}  // namespace vemora
