// The clipboard commands on the real GTK clipboard of an X display, checked
// from this process and from other clients of the display.
#include <gtest/gtest.h>

#include <random>

#include "clipboard/attachment_handles.h"
#include "clipboard/commands.h"
#include "file_actions/test_support.h"
#include "files_host_app.h"
#include "files_host_process.h"

namespace vemora {
namespace {

using host::Background;
using host::run_capturing;
using host::spin_until;
using host::uri_of;

// Seeds the generator with a fixed 42, so every run produces the same bytes for a given length;
// each 32-bit draw keeps only its low byte once narrowed to char.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Each test gets its own temporary folder, app, handle table and command registry. The constructor
// points the app's data and cache folders into that folder, puts the shared handle table into the
// app's state registry, and then registers the clipboard commands.
class ClipboardHost : public ::testing::Test {
 protected:
  ClipboardHost() {
    app.cache_dir = tmp.path() / "cache";
    app.data_dir = tmp.path() / "data";
    app.state().manage(handles);
    register_clipboard_commands(registry);
  }

  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    return testing::call_json(registry, app, name, args);
  }
  // Reads a registered file back in 4 MiB windows, as the page does.
  std::string read_all(const std::string& handle, std::uint64_t size) {
    std::string out;
    // The window size 0x400000 is 4 MiB. For 9 MiB + 123 bytes (9437307) the windows are [0,
    // 4194304), [4194304, 8388608) and [8388608, 9437307), since the last end is clamped to the
    // size.
    for (std::uint64_t start = 0; start < size; start += 0x400000) {
      auto r = call("read_attachment_range",
                    {{"handle", handle}, {"start", start}, {"end", std::min(size, start + 0x400000)}});
      EXPECT_TRUE(r) << r.error();
      // A failed read returns what was gathered so far, so the caller's comparison with the full
      // content fails as well.
      if (!r) return out;
      out += testing::text_of(r->bytes);
    }
    return out;
  }
  std::string other_client_reads(const std::string& target) {
    // xclip runs as a separate client of the display. run_capturing keeps the main loop turning
    // while it waits, so this process can answer xclip if it owns the clipboard.
    auto r = run_capturing({"xclip", "-selection", "clipboard", "-o", "-t", target});
    EXPECT_TRUE(r.exited && r.status == 0) << target << ": " << r.out;
    return r.out;
  }

  testing::TempDir tmp;
  host::FilesHostApp app;
  std::shared_ptr<AttachmentHandles> handles = std::make_shared<AttachmentHandles>();
  CommandRegistry registry;
};

TEST_F(ClipboardHost, CopiedFileIsPastedBackAndOfferedToFileManagers) {
  // Just over 9 MiB, so reading it back needs three range windows, the last one partial.
  const std::string content = random_bytes(9 * 1024 * 1024 + 123);
  auto copied = testing::call_raw(registry, app, "copy_file_to_clipboard", content,
                                  {{"x-vemora-filename", "%E6%8A%A5%E5%91%8A%20%231.pdf"}});
  ASSERT_TRUE(copied) << copied.error();

  auto listed = call("clipboard_files");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->json.size(), 1u) << listed->json.dump();
  const Json entry = listed->json[0];
  EXPECT_EQ(entry["name"], "报告 #1.pdf");
  EXPECT_EQ(entry["size"], content.size());
  EXPECT_TRUE(entry["error"].is_null());
  EXPECT_EQ(read_all(entry["handle"], content.size()), content);
  // No text format comes with a file list.
  EXPECT_EQ(call("clipboard_text")->json, "");

  // Another client of the display sees the staged file in both formats.
  std::filesystem::path staged;
  // The copy is staged as a file somewhere under cache/clipboard. The loop keeps the last regular
  // file it finds, and the assertion that follows requires that one was found.
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path() / "cache" / "clipboard"))
    if (e.is_regular_file()) staged = e.path();
  ASSERT_FALSE(staged.empty());
  // The URI list ends its line with CRLF, while the GNOME format puts "copy" on its own line and
  // the URI after it with no trailing newline.
  EXPECT_EQ(other_client_reads("text/uri-list"), uri_of(staged) + "\r\n");
  EXPECT_EQ(other_client_reads("x-special/gnome-copied-files"), "copy\n" + uri_of(staged));
}

TEST_F(ClipboardHost, TextRoundTrips) {
  // An empty string is included to check that copying nothing still clears any file list and reads
  // back as empty text.
  for (const std::string& text : {std::string("你好，Vemora\nline two\t"), std::string("")}) {
    ASSERT_TRUE(call("copy_text_to_clipboard", {{"text", text}}));
    auto back = call("clipboard_text");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->json, text);
    EXPECT_EQ(call("clipboard_files")->json, Json::array());
    // The other client is only asked for text when some was copied.
    if (!text.empty()) {
      EXPECT_EQ(other_client_reads("UTF8_STRING"), text);
    }
  }
}

TEST_F(ClipboardHost, ReadsWhatAnotherClientOwns) {
  const std::string content = random_bytes(5 * 1024 * 1024);
  const auto file = tmp.path() / "from elsewhere 文.bin";
  testing::spit(file, content);
  const auto folder = tmp.path() / "a folder";
  std::filesystem::create_directory(folder);
  const auto list = tmp.path() / "uris.txt";
  testing::spit(list, uri_of(file) + "\r\n" + uri_of(folder) + "\r\n");

  {
    // With -quiet, xclip stays in the foreground and keeps owning the clipboard until the
    // Background is destroyed at the end of this block. Its output is silenced.
    Background owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", list.string()},
                     GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    ASSERT_TRUE(owner.started());
    Json entries;
    // Ownership by xclip only takes effect some time after it starts, so the listing is polled
    // until it shows both URIs.
    ASSERT_TRUE(spin_until([&] {
      auto r = call("clipboard_files");
      if (!r || r->json.size() != 2) return false;
      entries = r->json;
      return true;
    }));
    EXPECT_EQ(entries[0]["name"], "from elsewhere 文.bin");
    EXPECT_EQ(read_all(entries[0]["handle"], content.size()), content);
    // A folder gets no handle, only a name and an error message.
    EXPECT_EQ(entries[1]["handle"], "");
    EXPECT_EQ(entries[1]["name"], "a folder");
    EXPECT_EQ(entries[1]["error"], "暂不支持发送文件夹，请先压缩为文件");
  }
  {
    const auto text_file = tmp.path() / "text.txt";
    testing::spit(text_file, "粘贴的文字");
    // Without a -t target, xclip offers the file's contents as plain text, which the next check
    // polls for.
    Background owner({"xclip", "-quiet", "-selection", "clipboard", text_file.string()},
                     GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    ASSERT_TRUE(spin_until([&] {
      auto r = call("clipboard_text");
      return r && r->json == "粘贴的文字";
    }));
    EXPECT_EQ(call("clipboard_files")->json, Json::array());
  }
}

}  // namespace
}  // namespace vemora

int main(int argc, char** argv) { return vemora::host::run_tests_on_display(argc, argv); }
