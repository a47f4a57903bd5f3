/*
 * Runs fitted_file_name over a table of names, checking each result and that any non-empty one
 * passes validate_file_name.
 */
#include "file_actions/fitted_name.h"

#include <gtest/gtest.h>

#include "file_actions/file_name_rule.h"

namespace vemora {
namespace {

TEST(FittedFileName, WhatTheRuleRefusesIsReplacedAndTheRestKept) {
  struct Case {
    const char* name;
    const char* fitted;
  };
  // A C1 control's two bytes become one '_', and an invalid UTF-8 byte comes back as lossy_utf8
  // replaces it.
  const Case cases[] = {
      {"报告.pdf", "报告.pdf"},
      {".hidden", ".hidden"},
      // Names this file system holds stay as they are.
      {"a:b?.txt", "a:b?.txt"},
      {"<\"x|y*\\z\">", "<\"x|y*\\z\">"},
      {"ends with dots...", "ends with dots..."},
      {"ends with blank ", "ends with blank "},
      {"CON", "CON"},
      {"aux.tar.gz", "aux.tar.gz"},
      {"tab\there", "tab_here"},
      {"c1\xC2\x85x", "c1_x"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},  // U+00A0 is no control
      {"a/b", "a_b"},
      {"...", ""},
      {"", ""},
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fitted = fitted_file_name(c.name);
    EXPECT_EQ(fitted, c.fitted);
    // Empty means nothing was left, and the rule itself refuses an empty name.
    if (!fitted.empty()) {
      EXPECT_TRUE(validate_file_name(fitted));
    }
  }
}

}  // namespace
}  // namespace vemora
