// Saving a stored download elsewhere through the save dialog.
#include <sys/stat.h>

#include <functional>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/workers.h"
#include "common/fault_injection.h"
#include "file_actions/attachment_dir.h"
#include "file_actions/commands.h"
#include "file_actions/test_support.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

using testing::slurp;
using testing::spit;

// Each case starts from a fresh temporary folder holding the data folder, a Workers set registered
// in the application state, the file commands, and one download u1/f1 stored as a.txt with the
// text "stored bytes".
class SaveTest : public ::testing::Test {
 protected:
  SaveTest() {
    app.data_dir = tmp.path() / "data";
    // save_downloaded_file looks Workers up in this state and answers the save-failed error
    // without it, so every copy needs this registration.
    app.state().manage(workers);
    register_file_action_commands(registry);
    auto r = testing::store_download(registry, app, "u1", "f1", "a.txt", "stored bytes");
    EXPECT_TRUE(r);
    folder = *attachment_dir(app, "u1", "f1");
    // The stored file is reached by its path under content/ so cases can read its bytes and mode
    // directly.
    stored = folder / "content" / "a.txt";
  }

  // Starts the save as the dispatcher does (on a worker thread); the test's
  // thread plays the main loop.
  std::future<CommandResult> start_save(const Json& args = {{"userId", "u1"}, {"fileId", "f1"}}) {
    shell::Call call;
    call.name = "save_downloaded_file";
    const std::string text = args.dump();
    // The command reads its arguments from the payload as the bytes of the JSON text.
    call.payload.bytes.assign(text.begin(), text.end());
    auto in = std::make_shared<Invocation>(app, std::move(call));
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    // The detached thread shares ownership of the invocation and the promise, so both live until
    // the reply sets the value, even after this method returns.
    std::thread([this, in, promise] {
      registry.find("save_downloaded_file")->deferred(in, [promise](CommandResult r) {
        promise->set_value(std::move(r));
      });
    }).detach();
    return future;
  }

  CommandResult wait(std::future<CommandResult>& f) {
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app.drain_posted();
    return f.get();
  }

  CommandResult save_with(shell::Result<std::optional<std::filesystem::path>> answer) {
    // The answer is in place before the save starts, ahead of any dialog being asked.
    app.save_dialog_fake.answer = std::move(answer);
    auto f = start_save();
    return wait(f);
  }

  // Declared first, so destroyed last: the temporary folder outlives the application, the workers
  // and the registry.
  testing::TempDir tmp;
  shell::fake::FakeApplication app;
  std::shared_ptr<Workers> workers = std::make_shared<Workers>();
  CommandRegistry registry;
  std::filesystem::path folder, stored;
};

TEST_F(SaveTest, CancelAnswersFalseAndKeepsTheRecord) {
  spit(folder / "export.json", "\"/earlier/copy.txt\"");
  // An empty optional is a dialog closed without a choice, answered false; a failed Result is a
  // dialog that could not be shown.
  auto r = save_with(std::optional<std::filesystem::path>{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->json, false);
  ASSERT_EQ(app.save_dialog_fake.asked.size(), 1u);
  // The proposed name is the stored file's name.
  EXPECT_EQ(app.save_dialog_fake.asked[0].file_name, "a.txt");
  // Cancelling writes no record, so the earlier one stays.
  EXPECT_EQ(slurp(folder / "export.json"), "\"/earlier/copy.txt\"");
}

TEST_F(SaveTest, ChosenPathGetsACopyAndIsRecorded) {
  const auto target = tmp.path() / "out" / "报告 copy.txt";
  std::filesystem::create_directories(target.parent_path());
  // An existing file at the target is replaced by the copy.
  spit(target, "older file there");
  auto r = save_with(std::optional{target});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->json, true);
  EXPECT_EQ(slurp(target), "stored bytes");
  // The record is the chosen path as a JSON string.
  EXPECT_EQ(Json::parse(slurp(folder / "export.json")), Json(target.string()));
  // The record file is private to the user.
  EXPECT_EQ(testing::mode_of(folder / "export.json"), 0600u);

  // Then reveal shows the copy.
  ASSERT_TRUE(testing::call_json(registry, app, "reveal_downloaded_file", {{"userId", "u1"}, {"fileId", "f1"}}));
  // reveal goes by the recorded path, so it shows the new copy.
  EXPECT_EQ(app.opener_fake.revealed.back(), target);
}

// The copy fails part-way (the disk is "full" past a size): the file the user
// agreed to replace is still whole, and nothing half-written is left beside it.
TEST_F(SaveTest, ACopyThatFailsPartWayLeavesTheReplacedFileWhole) {
  // 400000 bytes against a 100000-byte file size limit, so the copy cannot finish.
  const std::string big(400'000, 'b');
  ASSERT_TRUE(testing::store_download(registry, app, "u1", "big", "big.bin", big));
  const auto target = tmp.path() / "out" / "big.bin";
  std::filesystem::create_directories(target.parent_path());
  const std::string old_content(1000, 'o');
  spit(target, old_content);
  // The lambda's answer is returned from inside the limited scope: the saved marker or the error
  // text.
  const std::string answer = faults::with_file_size_limit(100'000, [&] {
    app.save_dialog_fake.answer = std::optional<std::filesystem::path>(target);
    auto f = start_save({{"userId", "u1"}, {"fileId", "big"}});
    auto r = wait(f);
    return r ? std::string("<saved>") : r.error();
  });
  EXPECT_EQ(answer, "文件保存失败，请检查磁盘空间和权限");
  const std::string after = slurp(target);
  // EXPECT_TRUE with a short message keeps a failure from printing whole contents.
  EXPECT_TRUE(after == old_content) << after.size() << " bytes, " << after.substr(0, 8) << "...";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path()))
    left.push_back(e.path().filename().string());
  // Only the original name remains: no partial or temporary file is left in the folder.
  EXPECT_EQ(left, std::vector<std::string>{"big.bin"});
  // A failed copy writes no record.
  EXPECT_FALSE(std::filesystem::exists(*attachment_dir(app, "u1", "big") / "export.json"));

  // With room, the same save replaces it.
  app.save_dialog_fake.answer = std::optional<std::filesystem::path>(target);
  auto f = start_save({{"userId", "u1"}, {"fileId", "big"}});
  ASSERT_TRUE(wait(f));
  EXPECT_TRUE(slurp(target) == big);
}

TEST_F(SaveTest, AFileStoredUnderAShortenedNameIsSavedAndProposedUnderThatName) {
  // 304 bytes; the stored name is 251 'n' and .txt, 255 bytes, the file-system limit.
  const std::string name = std::string(300, 'n') + ".txt";
  ASSERT_TRUE(testing::store_download(registry, app, "u1", "f2", testing::percent_encoded(name), "long one"));
  const auto chosen = tmp.path() / "out.txt";
  app.save_dialog_fake.answer = std::optional<std::filesystem::path>(chosen);
  auto f = start_save({{"userId", "u1"}, {"fileId", "f2"}});
  auto r = wait(f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->json, true);
  EXPECT_EQ(slurp(chosen), "long one");
  // What the dialog offers is a name this file system can take.
  ASSERT_FALSE(app.save_dialog_fake.asked.empty());
  // The dialog offers the shortened stored name, not the name given to the store.
  EXPECT_EQ(app.save_dialog_fake.asked.back().file_name, std::string(251, 'n') + ".txt");
}

// A name other file systems reserve characters of is proposed as it is, and
// the copy saved under it holds the bytes received.
TEST_F(SaveTest, NamesThisFileSystemHoldsAreProposedAndSavedAsTheyAre) {
  int n = 0;
  for (const std::string& name : testing::names_other_systems_refuse()) {
    const std::string file = "n" + std::to_string(++n);
    ASSERT_TRUE(testing::store_download(registry, app, "u1", file, testing::percent_encoded(name), "bytes " + name));
    // A folder per name lets the chosen path end in exactly that name.
    const auto chosen = tmp.path() / ("saved-" + std::to_string(n)) / name;
    std::filesystem::create_directories(chosen.parent_path());
    // Cleared so each iteration sees only its own proposal.
    app.save_dialog_fake.asked.clear();
    app.save_dialog_fake.answer = std::optional<std::filesystem::path>(chosen);
    auto f = start_save({{"userId", "u1"}, {"fileId", file}});
    auto r = wait(f);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(r->json, true);
    ASSERT_EQ(app.save_dialog_fake.asked.size(), 1u);
    EXPECT_EQ(app.save_dialog_fake.asked[0].file_name, name);
    EXPECT_EQ(slurp(chosen), "bytes " + name);
  }
}

TEST_F(SaveTest, TheSavedCopyIsAnOrdinaryFileOfTheUser) {
  // The stored file is private; the user's own copy outside the store is not.
  ::umask(022);
  const auto target = tmp.path() / "copy.txt";
  auto r = save_with(std::optional{target});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::mode_of(stored), 0600u);
  EXPECT_EQ(testing::mode_of(target), 0644u);
  EXPECT_EQ(slurp(target), "stored bytes");

  // A link to the stored file chosen as the target leaves the stored file whole.
  const auto link = tmp.path() / "link.txt";
  std::filesystem::create_symlink(stored, link);
  // The link's path differs from the stored path, so a copy runs, and the stored file must still
  // hold its bytes.
  r = save_with(std::optional{link});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(stored), "stored bytes");
}

// The entry at the chosen name is what a save replaces. A link there (in a
// folder others may write to, anyone's, aimed at any file of this user) is
// replaced by the copy and what it names is left as it was; what cannot be
// replaced by a file is refused.
TEST_F(SaveTest, ALinkAtTheChosenNameIsReplacedAndWhatItNamesIsLeftAlone) {
  const auto shared = tmp.path() / "shared";
  const auto home = tmp.path() / "home";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(home);
  spit(home / "notes.txt", "the user's notes");
  struct Case {
    std::string label;
    // plant puts the entry under test at the chosen path before the save.
    std::function<void(const std::filesystem::path& chosen)> plant;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"a link to a file of the user",
       [&](const auto& chosen) { std::filesystem::create_symlink(home / "notes.txt", chosen); }, true},
      {"a link to a name that does not exist yet",
       [&](const auto& chosen) { std::filesystem::create_symlink(home / ".bashrc", chosen); }, true},
      {"a link to a link to a file of the user",
       [&](const auto& chosen) {
         std::filesystem::create_symlink(home / "notes.txt", shared / "hop");
         std::filesystem::create_symlink(shared / "hop", chosen);
       },
       true},
      {"a link to a folder of the user",
       [&](const auto& chosen) { std::filesystem::create_directory_symlink(home, chosen); }, true},
      {"a folder", [&](const auto& chosen) { std::filesystem::create_directory(chosen); }, false},
      {"a named pipe", [&](const auto& chosen) { ASSERT_EQ(::mkfifo(chosen.c_str(), 0666), 0); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A number per case keeps the names apart, and the name is non-ASCII.
    const auto chosen = shared / ("季度报告-" + std::to_string(++n) + ".txt");
    c.plant(chosen);
    auto r = save_with(std::optional{chosen});
    if (c.saved) {
      ASSERT_TRUE(r) << c.label << ": " << r.error();
      EXPECT_EQ(r->json, true) << c.label;
      // symlink_status looks at the entry itself, so this shows the link was replaced by a regular
      // file rather than written through.
      EXPECT_EQ(std::filesystem::symlink_status(chosen).type(), std::filesystem::file_type::regular) << c.label;
      EXPECT_EQ(slurp(chosen), "stored bytes") << c.label;
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error(), "文件保存失败，请检查磁盘空间和权限") << c.label;
    }
    EXPECT_EQ(slurp(home / "notes.txt"), "the user's notes") << c.label;
    // The save must not have created the dangling link's target.
    EXPECT_FALSE(std::filesystem::exists(home / ".bashrc")) << c.label;
    std::set<std::string> in_home;
    for (const auto& entry : std::filesystem::directory_iterator(home)) in_home.insert(entry.path().filename());
    // home holds only notes.txt: no file was created through the link to the folder.
    EXPECT_EQ(in_home, std::set<std::string>{"notes.txt"}) << c.label;
    // remove answers false without error when hop was never made, and clearing it lets a later
    // case plant it again.
    std::filesystem::remove(shared / "hop");
  }
  // Nothing is left beside the chosen names.
  for (const auto& entry : std::filesystem::directory_iterator(shared))
    EXPECT_EQ(entry.path().filename().string().find(".vemora-save-"), std::string::npos) << entry.path();
}

TEST_F(SaveTest, AFileReplacedKeepsItsPermissionsButNoSetIdBits) {
  struct Case {
    unsigned before, after;
  };
  // Set-user-id 04755 and set-group-id 02775 lose only those bits, giving 0755 and 0775.
  for (const Case c : {Case{0640, 0640}, Case{0755, 0755}, Case{04755, 0755}, Case{02775, 0775}}) {
    const auto chosen = tmp.path() / ("mode-" + std::to_string(c.before) + ".txt");
    spit(chosen, "old");
    ASSERT_EQ(::chmod(chosen.c_str(), c.before), 0);
    auto r = save_with(std::optional{chosen});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(slurp(chosen), "stored bytes");
    struct stat st {};
    ASSERT_EQ(::stat(chosen.c_str(), &st), 0);
    // 07777 keeps permission and set-id bits, dropping the file type.
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
  }
  // A folder chosen through a link of the user's own is written into.
  const auto real = tmp.path() / "real-folder";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, tmp.path() / "linked-folder");
  // The chosen path passes through a linked folder of the user's own, and the copy lands in the
  // real one.
  auto r = save_with(std::optional{tmp.path() / "linked-folder" / "in.txt"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(real / "in.txt"), "stored bytes");
}

TEST_F(SaveTest, TheCopyRunsOnAnOwnedWorkerThatTheEndOfTheProgramWaitsFor) {
  // A copy that cannot get a thread is answered, not lost.
  fail_next_worker_starts(1);
  auto r = save_with(std::optional{tmp.path() / "no-thread.txt"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "保存操作失败，请重试");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "no-thread.txt"));

  // The end of the program waits for a copy under way: once the workers are
  // closed, the copy is done and answered, and nothing runs any more.
  app.save_dialog_fake.hold_open = true;
  auto f = start_save();
  while (app.save_dialog_fake.open_dialogs.empty()) app.drain_posted();
  // Answering the dialog here starts the copy on a worker.
  app.save_dialog_fake.open_dialogs[0](std::optional{tmp.path() / "at-exit.txt"});
  // close returns only once the copy has run and replied, so the future is ready with no waiting.
  workers->close();
  EXPECT_EQ(workers->running(), 0u);
  ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(f.get()->json, true);
  EXPECT_EQ(slurp(tmp.path() / "at-exit.txt"), "stored bytes");

  // A dialog answered after that starts no copy.
  app.save_dialog_fake.hold_open = false;
  // With the workers closed no copy starts, so the save answers an error and no file appears.
  r = save_with(std::optional{tmp.path() / "after-exit.txt"});
  EXPECT_EQ(r.error(), "保存操作失败，请重试");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "after-exit.txt"));
}

TEST_F(SaveTest, DialogAnswers) {
  const auto out = tmp.path() / "out";
  std::filesystem::create_directories(out);
  struct Case {
    std::string label;
    shell::Result<std::optional<std::filesystem::path>> answer;
    std::string error;  // empty: true
    std::optional<std::filesystem::path> recorded;
  };
  // Each answer is traced through the save. A URL decodes to a local path, and another scheme is
  // refused before copying. The stored file itself is recorded without a copy. A missing folder
  // fails the copy, and a dialog that cannot be shown answers save-failed. A non-UTF-8 path is
  // copied but not recorded.
  const std::vector<Case> cases = {
      {"file URL", std::optional<std::filesystem::path>("file://" + (out / "b%20c.txt").string()), "", out / "b c.txt"},
      {"other scheme", std::optional<std::filesystem::path>("smb://server/share/b.txt"), "保存路径无效", std::nullopt},
      {"onto the stored file", std::optional{stored}, "", stored},
      {"folder missing", std::optional{out / "missing" / "b.txt"}, "文件保存失败，请检查磁盘空间和权限", std::nullopt},
      {"no dialog", shell::fail("no display"), "保存操作失败，请重试", std::nullopt},
      {"path not UTF-8", std::optional{out / "\xFF.txt"}, "无法记录保存路径", std::nullopt},
  };
  for (const auto& c : cases) {
    // The record is reset each time, so an unchanged one proves nothing was written.
    spit(folder / "export.json", "\"/before\"");
    auto r = save_with(c.answer);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.label << ": " << r.error();
      EXPECT_EQ(r->json, true) << c.label;
      EXPECT_EQ(Json::parse(slurp(folder / "export.json")), Json(c.recorded->string())) << c.label;
      EXPECT_EQ(slurp(*c.recorded), "stored bytes") << c.label;
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error(), c.error) << c.label;
      EXPECT_EQ(slurp(folder / "export.json"), "\"/before\"") << c.label;
    }
  }
  // The copy exists even though its path could not be recorded.
  EXPECT_EQ(slurp(out / "\xFF.txt"), "stored bytes");
}

TEST_F(SaveTest, RefusalsBeforeTheDialog) {
  // No file is stored under this id, so the lookup of the stored file refuses it.
  auto f = start_save({{"userId", "u1"}, {"fileId", "nothing"}});
  auto r = wait(f);
  EXPECT_EQ(r.error(), "本地文件不存在，请重新下载");
  // A space makes the user id invalid.
  f = start_save({{"userId", "u 1"}, {"fileId", "f1"}});
  EXPECT_EQ(wait(f).error(), "文件标识无效");
  f = start_save({{"userId", "u1"}});
  r = wait(f);
  ASSERT_FALSE(r);
  // A missing fileId is refused with an error naming the field.
  EXPECT_NE(r.error().find("fileId"), std::string::npos);
  // None of these refusals reached the dialog.
  EXPECT_TRUE(app.save_dialog_fake.asked.empty());
}

TEST_F(SaveTest, OtherCommandsAnswerWhileTheDialogIsOpen) {
  app.save_dialog_fake.hold_open = true;
  auto f = start_save();
  while (app.save_dialog_fake.open_dialogs.empty()) app.drain_posted();
  // While the save waits on its dialog, another command still answers.
  auto read = testing::call_json(registry, app, "read_downloaded_file",
                                 {{"userId", "u1"}, {"fileId", "f1"}, {"start", 0}, {"end", 6}});
  ASSERT_TRUE(read);
  EXPECT_EQ(testing::text_of(read->bytes), "stored");
  // The save has not answered yet: it waits on the still-open dialog.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  const auto target = tmp.path() / "later.txt";
  app.save_dialog_fake.open_dialogs[0](std::optional{target});
  auto r = wait(f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->json, true);
  EXPECT_EQ(slurp(target), "stored bytes");
}

}  // namespace
}  // namespace vemora
