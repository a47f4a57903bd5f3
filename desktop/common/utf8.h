#pragma once
// UTF-8 text: the one validator and decoder of the program.
#include <string>
#include <string_view>
#include <vector>

namespace vemora {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code points of `utf8`, an ill-formed sequence read as U+FFFD.
std::vector<char32_t> code_points(std::string_view utf8);

// True when `text` is valid UTF-8 and empty, or every code point has the
// Unicode White_Space property.
bool is_blank_text(std::string_view text);

}  // namespace vemora
