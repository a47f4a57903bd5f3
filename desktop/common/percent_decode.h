#pragma once
// Percent-decoding of URL paths and of names the page sends in headers.
#include <string>
#include <string_view>

namespace vemora {

// Replaces each "%XY" (X and Y hex digits, either case) with its byte; every
// other character (`+` included) stands for itself, and a `%` not followed by
// two hex digits is kept as it stands. The result may hold any bytes, UTF-8 or
// not: callers check what they need.
std::string percent_decode(std::string_view text);

}  // namespace vemora
