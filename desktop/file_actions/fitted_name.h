#pragma once
// A name from elsewhere (the name another device gave a file the page saves)
// made to pass the one file-name rule, rather than refused: what the rule
// forbids is replaced, the rest of the name kept.
#include <string>
#include <string_view>

namespace vemora {

// `name` is UTF-8 text. Each reserved or control character becomes '_',
// trailing blanks and dots go, a device name gets a leading '_'. Answers a
// name that validate_file_name accepts, or "" when nothing is left.
std::string fitted_file_name(std::string_view name);

}  // namespace vemora
