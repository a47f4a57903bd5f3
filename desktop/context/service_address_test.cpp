/*
 * Checks service_api_pattern against addresses it must turn into a pattern and addresses it must
 * refuse. The accepted ones show the port dropped, a trailing slash trimmed and IPv6 brackets
 * kept.
 */
#include "context/service_address.h"

#include <gtest/gtest.h>

namespace vemora {
namespace {

TEST(ServiceApiPattern, CoversTheApiPathOnTheServiceHost) {
  struct Case {
    const char* api_base;
    const char* pattern;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:47800/api/v1", "http://127.0.0.1/api/v1/*"},
           Case{"https://chat.example.com/api/v1/", "https://chat.example.com/api/v1/*"},
           Case{"http://localhost:8080", "http://localhost/*"},
           Case{"https://example.com", "https://example.com/*"},
           Case{"http://[::1]:47800/api", "http://[::1]/api/*"},
       }) {
    // The address is streamed so that a failing case names itself.
    EXPECT_EQ(service_api_pattern(c.api_base), std::optional<std::string>(c.pattern)) << c.api_base;
  }
}

TEST(ServiceApiPattern, RefusesWhatIsNoPlainServiceAddress) {
  // Each refusal meets a different check: no scheme, a wrong scheme, an empty host, a "*", a user
  // name, a query, or an unclosed IPv6 bracket.
  for (const char* api_base : {"", "/api/v1", "ftp://example.com/api", "httpx://example.com/api", "http://",
                               "http://:47800/api", "http://*.example.com/api", "http://example.com/api/*",
                               "http://user@example.com/api", "http://example.com/api?x=1", "http://[::1/api"}) {
    EXPECT_EQ(service_api_pattern(api_base), std::nullopt) << api_base;
  }
}

}  // namespace
}  // namespace vemora
