// Reading the clipboard and the attachment handles made from its files.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "clipboard/attachment_handles.h"
#include "clipboard/clipboard_reading.h"
#include "clipboard/commands.h"
#include "file_actions/test_support.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

using testing::slurp;
using testing::spit;
using testing::text_of;

// Fixture for reading the clipboard. The shared AttachmentHandles is managed in app state, so
// commands bound with arg::state<AttachmentHandles>("handles") find it, and tests can still reach
// its registry directly.
class PasteTest : public ::testing::Test {
 protected:
  PasteTest() {
    app.state().manage(handles);
    register_clipboard_commands(registry);
  }

  // Records a failure and returns null Json when the call fails, so one failed paste does not stop
  // the test.
  Json paste() {
    auto r = testing::call_json(registry, app, "clipboard_files", Json::object());
    EXPECT_TRUE(r) << r.error();
    return r ? r->json : Json();
  }
  CommandResult read(const std::string& handle, std::uint64_t start, std::uint64_t end) {
    return testing::call_json(registry, app, "read_attachment_range",
                              {{"handle", handle}, {"start", start}, {"end", end}});
  }
  // Every release must answer Null, even for a handle that is unknown or already released.
  void release(const std::string& handle) {
    auto r = testing::call_json(registry, app, "release_attachment", {{"handle", handle}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Answer::Kind::Null);
  }
  static std::string error_of(const CommandResult& r) { return r ? std::string("<ok>") : r.error(); }

  testing::TempDir tmp;
  shell::fake::FakeApplication app;
  std::shared_ptr<AttachmentHandles> handles = std::make_shared<AttachmentHandles>();
  CommandRegistry registry;
};

// Absent text with files on the clipboard gives "", not an error, because the text format is
// checked before any read.
TEST_F(PasteTest, ClipboardText) {
  struct Case {
    std::optional<std::string> text;
    std::vector<std::filesystem::path> files;
    std::string answer;
  };
  for (const auto& c :
       std::vector<Case>{{"你好\n world", {}, "你好\n world"}, {"", {}, ""}, {std::nullopt, {"/a"}, ""}}) {
    app.clipboard_fake.text = c.text;
    app.clipboard_fake.files = c.files;
    auto r = testing::call_json(registry, app, "clipboard_text", Json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->json, c.answer);
  }
  app.clipboard_fake.text = "x";
  app.clipboard_fake.fail_read = "unreadable";
  EXPECT_EQ(error_of(testing::call_json(registry, app, "clipboard_text", Json::object())),
            "无法读取剪贴板文本，请重试");
  // fail_read is still set, but open is checked first, so the open error is the one reported, for
  // both commands.
  app.clipboard_fake.fail_open = "no display";
  EXPECT_EQ(error_of(testing::call_json(registry, app, "clipboard_text", Json::object())),
            "无法读取系统剪贴板，请重试");
  EXPECT_EQ(error_of(testing::call_json(registry, app, "clipboard_files", Json::object())),
            "无法读取系统剪贴板，请重试");
}

TEST_F(PasteTest, EntriesForEveryKindOfClipboardItem) {
  const auto file = tmp.path() / "报告 1.pdf";
  spit(file, "0123456789");
  const auto folder = tmp.path() / "folder";
  std::filesystem::create_directory(folder);
  const auto link = tmp.path() / "link.pdf";
  std::filesystem::create_symlink(file, link);
  const auto old = tmp.path() / "old.txt";
  spit(old, "x");
  // -10 seconds is a time before 1970. The fingerprint refuses it as an invalid time, which is
  // entry 7.
  const timespec before_1970[2] = {{-10, 0}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), before_1970, 0), 0);
  struct stat st {};
  ::stat(file.c_str(), &st);
  // Milliseconds are seconds times 1000 plus nanoseconds divided by 1,000,000. For example,
  // 1700000000 s and 250000000 ns give 1700000000250, matching register_file dividing the
  // fingerprint time by 1,000,000.
  const std::uint64_t ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;

  app.clipboard_fake.files = {file,
                              "file://" + (tmp.path() / "%E6%8A%A5%E5%91%8A%201.pdf").string(),
                              link,
                              folder,
                              tmp.path() / "gone.txt",
                              "file://server/share/x%20y.txt",
                              "file:///tmp/a%00b",
                              old};
  const Json list = paste();
  ASSERT_EQ(list.size(), 8u);

  // Handles are decimal numbers from a counter. The first is parsed so the others can be checked
  // relative to it.
  const std::uint64_t first = std::stoull(list[0]["handle"].get<std::string>());
  EXPECT_EQ(list[0], (Json{{"handle", std::to_string(first)},
                           {"name", "报告 1.pdf"},
                           {"size", 10},
                           {"modified", ms},
                           {"error", nullptr}}));
  // A URL and a link to the same file are the same file, under fresh handles.
  EXPECT_EQ(list[1]["handle"], std::to_string(first + 1));
  EXPECT_EQ(list[1]["name"], "报告 1.pdf");
  EXPECT_EQ(list[2]["handle"], std::to_string(first + 2));
  // The entry is registered by its canonical path, so a link is listed under its target's name.
  EXPECT_EQ(list[2]["name"], "报告 1.pdf");  // the link's target

  struct Failed {
    std::size_t index;
    std::string name, error;
  };
  // Failed entries carry an empty handle and zero size and time. The remote URL's name is shown
  // decoded ("x y.txt"), but the %00 name stays escaped because decoding it would put a NUL into
  // the name.
  for (const auto& f : std::vector<Failed>{{3, "folder", "暂不支持发送文件夹，请先压缩为文件"},
                                           {4, "gone.txt", "剪贴板文件已移动或无法读取，请重新复制"},
                                           {5, "x y.txt", "剪贴板文件路径无效"},
                                           {6, "a%00b", "剪贴板文件路径无效"},
                                           {7, "old.txt", "文件时间无效"}}) {
    EXPECT_EQ(list[f.index], (Json{{"handle", ""}, {"name", f.name}, {"size", 0}, {"modified", 0}, {"error", f.error}}))
        << f.index;
  }
  // Failed entries took no number.
  spit(tmp.path() / "next.txt", "n");
  app.clipboard_fake.files = {tmp.path() / "next.txt"};
  EXPECT_EQ(paste()[0]["handle"], std::to_string(first + 3));
}

// The working directory becomes tmp, and files are planted at the names these texts would resolve
// to relative to it. A relative lookup would therefore find a real file, yet every entry must
// fail.
TEST_F(PasteTest, EntriesThatAreNotLocalFilesAreRefusedNotResolvedInTheWorkingDirectory) {
  // Files of the same names under the working directory must not be picked up.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  for (const char* p : {"trash:/x", "sftp:/host/y.txt", "https:/example/z.txt", "rel.txt", "file:/w.txt"})
    spit(tmp.path() / p, "planted");
  struct Case {
    std::string text, name;
  };
  const std::vector<Case> cases{{"trash:///x", "x"},
                                {"sftp://host/y.txt", "y.txt"},
                                {"https://example/z.txt", "z.txt"},
                                {"rel.txt", "rel.txt"},
                                {"./rel.txt", "rel.txt"},
                                {"file:/w.txt", "w.txt"},
                                {"FILE:///etc/hostname", "hostname"},
                                {"", ""}};
  for (const auto& c : cases) app.clipboard_fake.files.emplace_back(c.text);
  const Json list = paste();
  // The working directory is restored before any ASSERT can return early and leave it changed.
  std::filesystem::current_path(cwd);
  ASSERT_EQ(list.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(
        list[i],
        (Json{{"handle", ""}, {"name", cases[i].name}, {"size", 0}, {"modified", 0}, {"error", "剪贴板文件路径无效"}}));
  }
}

// With only text on the clipboard, the files format is absent, so the answer is an empty list.
// When files are present but cannot be read, the whole command fails.
TEST_F(PasteTest, NoFilesGivesAnEmptyList) {
  app.clipboard_fake.text = "only text";
  EXPECT_EQ(paste(), Json::array());
  app.clipboard_fake.files = {"/x"};
  app.clipboard_fake.fail_read = "broken";
  EXPECT_EQ(error_of(testing::call_json(registry, app, "clipboard_files", Json::object())), "无法读取剪贴板文件列表");
}

TEST_F(PasteTest, HandlesReadTheirFileInRanges) {
  const auto file = tmp.path() / "data.bin";
  // 0x400000 is 4,194,304 bytes, so the file is 4 MiB plus 100 bytes. Byte i holds i*13, so a
  // window read at the wrong offset shows up.
  std::string content(0x400000 + 100, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
  spit(file, content);
  app.clipboard_fake.files = {file};
  const std::string h1 = paste()[0]["handle"];
  const std::string h2 = paste()[0]["handle"];
  // Each paste registers the file again under a new handle.
  EXPECT_NE(h1, h2);  // the same file pasted twice

  const std::uint64_t size = content.size();
  struct Case {
    std::uint64_t start, end;
    bool ok;
  };
  // A window of exactly 0x400000 bytes passes, both 0..0x400000 and 100..size, while 99..size is
  // one byte more and fails. The last two cases fail for an end past size and for start > end.
  for (const auto& c : std::vector<Case>{{0, 0, true},
                                         {size, size, true},
                                         {0, 0x400000, true},
                                         {100, size, true},
                                         {99, size, false},
                                         {size - 1, size + 1, false},
                                         {3, 2, false}}) {
    auto r = read(h1, c.start, c.end);
    ASSERT_EQ(r.has_value(), c.ok) << c.start << ".." << c.end;
    if (c.ok) {
      EXPECT_EQ(text_of(r->bytes), content.substr(c.start, c.end - c.start));
    } else {
      EXPECT_EQ(r.error(), "文件读取范围无效");
    }
  }

  // Releasing one leaves the other readable; a released, empty or unknown handle is gone.
  release(h1);
  EXPECT_TRUE(read(h2, 0, 10));
  for (const std::string& h : {h1, std::string(), std::string("0"), std::string("abc")}) {
    EXPECT_EQ(error_of(read(h, 0, 0)), "文件已移除，请重新添加") << h;
    release(h);
  }
}

// Three handles to one file, each used for a different later change.
TEST_F(PasteTest, AChangedFileIsRefusedForGood) {
  const auto file = tmp.path() / "doc.txt";
  spit(file, "version one");
  app.clipboard_fake.files = {file};
  const std::string h = paste()[0]["handle"];
  const std::string moved = paste()[0]["handle"];
  const std::string linked = paste()[0]["handle"];

  // Saved again by its editor: same size, new time.
  spit(file, "version two");
  const timespec later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  for (auto [s, e] : {std::pair{0, 0}, std::pair{0, 4}})
    EXPECT_EQ(error_of(read(h, s, e)), "文件内容已变化，请移除后重新添加");

  std::filesystem::rename(file, tmp.path() / "elsewhere.txt");
  // The moved handle's path is gone, so its fingerprint fails and the file counts as unreadable.
  EXPECT_EQ(error_of(read(moved, 0, 1)), "文件不可读取，请重新添加");
  std::filesystem::create_directory(file);
  EXPECT_EQ(error_of(read(moved, 0, 1)), "暂不支持发送文件夹，请先压缩为文件");
  std::filesystem::remove(file);
  std::filesystem::create_symlink(tmp.path() / "elsewhere.txt", file);
  // A link now standing at the registered path gets the same refusal as a folder, so the handle
  // does not read through it.
  EXPECT_EQ(error_of(read(linked, 0, 1)), "暂不支持发送文件夹，请先压缩为文件");
}

// A throw inside entries.with leaves the registry unusable. Later reads and pastes report busy,
// and release quietly does nothing.
TEST_F(PasteTest, APoisonedRegistry) {
  const auto file = tmp.path() / "a.txt";
  spit(file, "abc");
  app.clipboard_fake.files = {file};
  const std::string h = paste()[0]["handle"];
  EXPECT_THROW((void)handles->entries.with([](auto&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(error_of(read(h, 0, 1)), "文件读取繁忙，请重试");
  EXPECT_EQ(error_of(testing::call_json(registry, app, "clipboard_files", Json::object())), "文件读取繁忙，请重试");
  release(h);  // does nothing, answers null
}

// The bare application manages no AttachmentHandles, so the bridge refuses the call with an error
// naming "handles" before the command runs.
TEST_F(PasteTest, NoRegistryIsABridgeRefusal) {
  shell::fake::FakeApplication bare;
  auto r = testing::call_json(registry, bare, "read_attachment_range", {{"handle", "1"}, {"start", 0}, {"end", 0}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("handles"), std::string::npos);
}

// The counter is shared across tests, so only the step from its current value is checked: exactly
// +1 per call.
TEST(AttachmentCounter, NeverRepeats) {
  std::uint64_t last = next_attachment_handle();
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t next = next_attachment_handle();
    ASSERT_EQ(next, last + 1);
    last = next;
  }
}

}  // namespace
}  // namespace vemora
