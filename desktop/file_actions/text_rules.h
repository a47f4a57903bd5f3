#pragma once
// Small text rules shared by the file and clipboard commands: UTF-8 checks,
// request-header text and percent-decoding of names sent by the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/percent_decode.h"  // percent_decode, for names sent by the page

namespace vemora {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code points of well-formed UTF-8 text.
std::vector<char32_t> code_points(std::string_view utf8);

// A header value may hold only visible ASCII, spaces and tabs.
bool is_header_text(std::string_view value);

}  // namespace vemora
