/*
 * Checks validation, one replacement per maximal bad prefix, and the White_Space set, with U+200B
 * as a non-blank look-alike.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace vemora {
namespace {

TEST(Utf8, ValidationAndLossyReplacement) {
  EXPECT_TRUE(is_valid_utf8("文件 ok \U0001F600"));
  for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\x96"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  // The literal is split so that \xFF and the b after it are not read as one hex escape.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\uFFFDb");
  EXPECT_EQ(lossy_utf8("\xE6\x96"
                       "x"),
            "\uFFFDx");
}

TEST(Utf8, BlankText) {
  for (const char* blank : {"", " ", "\n \n  \n", "\t\r\v\f", "\u3000\u00A0\u2028", "\u0085"})
    EXPECT_TRUE(is_blank_text(blank)) << blank;
  for (const char* text : {"a", " x ", "\u200B", "\xFF", "\n\xE6\x96"}) EXPECT_FALSE(is_blank_text(text)) << text;
}

}  // namespace
}  // namespace vemora
