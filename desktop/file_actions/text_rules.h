#pragma once
// Small text rules shared by the file and clipboard commands: request-header
// text, with the UTF-8 checks and percent-decoding of names sent by the page.
#include <string_view>

#include "common/percent_decode.h"  // percent_decode, for names sent by the page
#include "common/utf8.h"            // is_valid_utf8, lossy_utf8, code_points

namespace vemora {

// A header value may hold only visible ASCII, spaces and tabs.
bool is_header_text(std::string_view value);

}  // namespace vemora
