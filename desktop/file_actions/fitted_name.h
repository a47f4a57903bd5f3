#pragma once
// A name from elsewhere (the name another device gave a file the page saves)
// made to pass the one file-name rule, rather than refused: what the rule
// forbids is replaced, the rest of the name kept.
#include <string>
#include <string_view>

namespace vemora {

// `name` is UTF-8 text. Each '/' and control character becomes '_'. Answers a
// name that validate_file_name accepts, or "" when none is left (a name of
// dots only, or nothing).
std::string fitted_file_name(std::string_view name);

}  // namespace vemora
