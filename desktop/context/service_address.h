#pragma once
// The service the packed client talks to, as the web view's policy needs it.
#include <optional>
#include <string>
#include <string_view>

namespace vemora {

// The address pattern that covers every request under the service's API
// address ("http://127.0.0.1:47800/api/v1" gives "http://127.0.0.1/api/v1/*":
// the web view's patterns hold no port). Nothing for an address that is not
// plain http(s) with a host, or that holds a pattern's own "*".
std::optional<std::string> service_api_pattern(std::string_view api_base);

}  // namespace vemora
