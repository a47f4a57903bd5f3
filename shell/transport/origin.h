#pragma once
// Comparing a page address with the asset origin (scheme, host and port).
#include <string>
#include <string_view>

namespace shell {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = -1;
  bool valid = false;
};

Origin parse_origin(std::string_view uri);
// True when `uri` (a page address, may be null) is on `origin`.
bool is_on_origin(const char* uri, const Origin& origin);

}  // namespace shell
