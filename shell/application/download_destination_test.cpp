#include "application/download_destination.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

TEST(DownloadName, APlainNameOfItsOwn) {
  struct Case {
    const char* suggested;
    const char* name;
  };
  const Case cases[] = {
      {"报告.pdf", "报告.pdf"},
      {"../../etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {"..", "download"},
      {"...", "download"},
      {"dir/", "download"},
      {"", "download"},
      {".bashrc", "bashrc"},
      {"line\nbreak.txt", "line_break.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(download_name(c.suggested, nullptr), c.name);
  }
  // The application's rule is asked; what it answers is made plain again.
  auto fit = [](std::string_view name) { return "x/" + std::string(name) + ".fitted"; };
  EXPECT_EQ(download_name("a.txt", fit), "a.txt.fitted");
  EXPECT_EQ(download_name("a.txt", [](std::string_view) { return std::string(); }), "download");
}

TEST(DownloadName, NumberedBeforeTheExtensionAndShortenedToFit) {
  EXPECT_EQ(numbered_name("报告.pdf", 0), "报告.pdf");
  EXPECT_EQ(numbered_name("报告.pdf", 1), "报告 (1).pdf");
  EXPECT_EQ(numbered_name("archive.tar.gz", 12), "archive.tar (12).gz");
  EXPECT_EQ(numbered_name("README", 2), "README (2)");

  std::string long_stem;
  for (int i = 0; i < 100; ++i) long_stem += "文";  // 300 bytes
  const std::string shortened = numbered_name(long_stem + ".pdf", 3);
  EXPECT_LE(shortened.size(), kLongestFileName);
  EXPECT_TRUE(shortened.ends_with(" (3).pdf")) << shortened;
  EXPECT_EQ((shortened.size() - std::string(" (3).pdf").size()) % 3, 0u) << "a character was cut";
  EXPECT_LE(numbered_name(long_stem, 0).size(), kLongestFileName);

  // An extension longer than any real one is shortened with the name, and a
  // cut that ends the name ends in neither a space nor a dot.
  const std::string long_extension = "." + std::string(70, 'e');
  EXPECT_EQ(numbered_name(std::string(200, 'a') + long_extension, 1),
            (std::string(200, 'a') + long_extension).substr(0, 251) + " (1)");
  EXPECT_EQ(numbered_name(std::string(254, 'a') + " b", 0), std::string(254, 'a') + "_");
}

TEST(DownloadName, NeverOverAFileThatIsThereNorOverOneChosenBefore) {
  std::string pattern = (fs::temp_directory_path() / "downloads-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  EXPECT_EQ(reserve_free_path(folder, "报告.pdf"), folder / "报告.pdf");
  EXPECT_TRUE(fs::is_regular_file(folder / "报告.pdf"));
  EXPECT_EQ(fs::file_size(folder / "报告.pdf"), 0u);
  // A second save of the name while the first is not written yet.
  EXPECT_EQ(reserve_free_path(folder, "报告.pdf"), folder / "报告 (1).pdf");
  std::ofstream(folder / "报告 (2).pdf") << "older";
  fs::create_symlink(folder / "nowhere", folder / "报告 (3).pdf");  // a dangling link is there too
  EXPECT_EQ(reserve_free_path(folder, "报告.pdf"), folder / "报告 (4).pdf");
  EXPECT_FALSE(fs::exists(folder / "nowhere")) << "the link was followed";
  EXPECT_EQ(fs::file_size(folder / "报告 (2).pdf"), 5u);
  // A folder that takes no new file gives no name.
  fs::permissions(folder, fs::perms(0500));
  if (access(folder.c_str(), W_OK) != 0) {  // (root writes anywhere)
    EXPECT_EQ(reserve_free_path(folder, "new.txt"), std::nullopt);
  }
  fs::permissions(folder, fs::perms(0700));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace shell::gtk
