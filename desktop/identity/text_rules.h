#pragma once
// Small checks on UTF-8 text shared by the identity commands.
#include <string_view>

namespace vemora::identity {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// True when valid UTF-8 `text` is empty or every code point has the Unicode
// White_Space property.
bool is_blank_text(std::string_view text);

}  // namespace vemora::identity
