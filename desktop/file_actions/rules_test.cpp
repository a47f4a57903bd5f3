// The rules that guard every path built from the page's data.
#include <gtest/gtest.h>

#include "file_actions/attachment_dir.h"
#include "file_actions/file_name_rule.h"
#include "file_actions/file_url.h"
#include "file_actions/text_rules.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

// Every name this file system holds as one entry of the folder is taken as it
// is, the characters other file systems reserve included.
TEST(FileNameRule, AcceptsEveryNameThisFileSystemHolds) {
  for (const char* name : {".hidden",
                           "com0.txt",
                           "lpt0",
                           "con .txt",
                           "COM10",
                           "CONSOLE.txt",
                           "报告.pdf",
                           "a\u00A0b",
                           "a b.txt",
                           "%zz.txt",
                           "a+b",
                           "..a",
                           "x.tar.gz",
                           "notes: final?.txt",
                           "Screenshot 2025-01-01 10:30:00.png",
                           "a<b>c",
                           "say \"hi\"",
                           "a|b",
                           "*.log",
                           "a\\b",
                           "name.",
                           "name ",
                           "con",
                           "CON.txt",
                           "aux.tar.gz",
                           "lpt9",
                           ".a.",
                           "...a"}) {
    EXPECT_TRUE(validate_file_name(name)) << name;
  }
}

// What could name anything but one entry of the folder: a path, NUL, control
// characters, "." and "..".
TEST(FileNameRule, RefusesWhatCouldLeaveTheFolder) {
  const std::string nul_inside("a\0b", 3);
  for (const std::string& name :
       {std::string(), std::string("a/b"), std::string("/abs"), std::string("../up"), std::string("dir/"), nul_inside,
        std::string("\0", 1), std::string("a\tb"), std::string("a\nb"),
        std::string("a\x7f"
                    "b"),
        std::string("a\u0085b"), std::string("a\u009Fb"), std::string("."), std::string(".."), std::string("...")}) {
    auto r = validate_file_name(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "文件名无效，无法复制此文件") << name;
  }
}

TEST(StoredFileName, NamesTooLongForTheFileSystemAreCutToWholeCharactersKeepingTheExtension) {
  const std::string han = "报";  // three bytes in UTF-8
  struct Case {
    std::string name, stored;
  };
  const std::string long_extension = "." + std::string(70, 'e');
  for (const Case& c : {
           // Fits: unchanged, at the limit too.
           Case{"a.txt", "a.txt"},
           Case{std::string(251, 'a') + ".txt", std::string(251, 'a') + ".txt"},
           Case{std::string(255, 'a'), std::string(255, 'a')},
           // One byte over: the name gives way, the extension stays.
           Case{std::string(252, 'a') + ".txt", std::string(251, 'a') + ".txt"},
           Case{std::string(256, 'a'), std::string(255, 'a')},
           // Multibyte characters are never split: 83 of them (249 bytes) and ".pdf" fit, 84 would be 256 bytes.
           Case{[&] {
                  std::string n;
                  for (int i = 0; i < 86; ++i) n += han;
                  return n + ".pdf";
                }(),
                [&] {
                  std::string n;
                  for (int i = 0; i < 83; ++i) n += han;
                  return n + ".pdf";
                }()},
           Case{"x" +
                    [&] {
                      std::string n;
                      for (int i = 0; i < 90; ++i) n += han;
                      return n;
                    }(),
                "x" +
                    [&] {
                      std::string n;
                      for (int i = 0; i < 84; ++i) n += han;
                      return n;
                    }()},
           // Only the last extension is kept.
           Case{std::string(300, 'a') + ".tar.gz", std::string(252, 'a') + ".gz"},
           // An extension longer than any real one is part of the name.
           Case{std::string(200, 'a') + long_extension, (std::string(200, 'a') + long_extension).substr(0, 255)},
           // A leading dot is a hidden name, not an extension.
           Case{"." + std::string(300, 'h'), "." + std::string(254, 'h')},
           // A cut that would end in a space or a dot ends in neither.
           Case{std::string(254, 'a') + " b", std::string(254, 'a') + "_"},
           Case{std::string(254, 'a') + "." + std::string(70, 'b'), std::string(254, 'a') + "_"},
       }) {
    const std::string stored = stored_file_name(c.name);
    EXPECT_EQ(stored, c.stored) << c.name.size() << " bytes";
    EXPECT_LE(stored.size(), kMaxStoredNameBytes);
    EXPECT_TRUE(is_valid_utf8(stored)) << stored;
    EXPECT_TRUE(validate_file_name(stored)) << stored;
  }
}

TEST(Identifiers, RuleAndFolderNames) {
  shell::fake::FakeApplication app;
  app.data_dir = "/data";
  const std::string ok160(160, 'a');
  struct Case {
    std::string user, file;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{ok160, "f", true},
                                         {std::string(161, 'a'), "f", false},
                                         {"", "f", false},
                                         {"a.b", "f", false},
                                         {"a/b", "f", false},
                                         {"a b", "f", false},
                                         {"né", "f", false},
                                         {"..", "f", false},
                                         {"u", "", false},
                                         {"u", "x/../../etc", false},
                                         {"u", std::string("a\0b", 3), false},
                                         {"A-z_0:9", "f", true}}) {
    auto dir = attachment_dir(app, c.user, c.file);
    EXPECT_EQ(dir.has_value(), c.ok) << c.user << " / " << c.file;
    if (!c.ok) {
      EXPECT_EQ(dir.error(), "文件标识无效");
    }
  }
  EXPECT_EQ(*attachment_dir(app, "a:b", "x:y"), *attachment_dir(app, "a_b", "x_y"));
  EXPECT_EQ(*attachment_dir(app, "a:b", "f"), std::filesystem::path("/data/attachments/a_b/f"));

  // The user id is tested before the file id, and both before the directory.
  app.data_dir.reset();
  EXPECT_EQ(attachment_dir(app, "bad user", "f").error(), "文件标识无效");
  EXPECT_EQ(attachment_dir(app, "u", "f").error(), "无法访问文件目录");
}

TEST(HeaderText, VisibleAsciiSpacesAndTabsOnly) {
  EXPECT_TRUE(is_header_text("a b\t~!%E6"));
  EXPECT_TRUE(is_header_text(""));
  EXPECT_FALSE(is_header_text("\xE6\x96\x87"));
  EXPECT_FALSE(is_header_text("a\x7f"));
  EXPECT_FALSE(is_header_text("a\nb"));
}

TEST(PercentDecoding, DecodesOnlyWellFormedEscapes) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"%E6%96%87.txt", "文.txt"},
                                         {"%zz.txt", "%zz.txt"},
                                         {"a%2Fb", "a/b"},
                                         {"a+b", "a+b"},
                                         {"100%", "100%"},
                                         {"%4", "%4"},
                                         {"%41%4a%4A", "AJJ"},
                                         {"%E6%8A%A5%E5%91%8A%20%231.pdf", "报告 #1.pdf"}}) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
  EXPECT_FALSE(is_valid_utf8(percent_decode("%FF")));
}

TEST(FileUrl, LocalPathsOnly) {
  EXPECT_EQ(file_url_to_path("file:///tmp/a%20b.txt"), std::filesystem::path("/tmp/a b.txt"));
  EXPECT_EQ(file_url_to_path("file://localhost/tmp/x"), std::filesystem::path("/tmp/x"));
  EXPECT_EQ(file_url_to_path("FILE:///tmp/%E6%96%87"), std::filesystem::path("/tmp/文"));
  EXPECT_EQ(file_url_to_path("file:/tmp/x"), std::filesystem::path("/tmp/x"));
  for (const std::string bad :
       {"file://server/share/x", "smb://server/x", "file://", "file:relative", "/tmp/x", "file:///tmp/a%00b"})
    EXPECT_FALSE(file_url_to_path(bad)) << bad;
}

}  // namespace
}  // namespace vemora
