#include "context/service_address.h"

namespace vemora {

std::optional<std::string> service_api_pattern(std::string_view api_base) {
  std::string_view scheme;
  for (std::string_view candidate : {"http", "https"}) {
    if (api_base.starts_with(candidate) && api_base.substr(candidate.size()).starts_with("://")) scheme = candidate;
  }
  // A "*" anywhere would widen the pattern, so it is refused before any parsing.
  if (scheme.empty() || api_base.find('*') != std::string_view::npos) return std::nullopt;
  std::string_view rest = api_base.substr(scheme.size() + 3);
  // The authority ends at the first "/", "?" or "#". With none of these, the whole rest is the
  // authority and the path stays empty.
  const std::size_t path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  // A user name in the address or a path cut by a query or fragment is no
  // API address this client builds requests from.
  if (authority.find('@') != std::string_view::npos || path.find_first_of("?#") != std::string_view::npos)
    return std::nullopt;
  std::string_view host = authority;
  // A bracketed IPv6 host keeps its brackets and drops the port after "]": "[::1]:47800" gives
  // "[::1]", while "[::1" with no "]" is refused.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string pattern;
  pattern.append(scheme).append("://").append(host).append(path).append("/*");
  return pattern;
}

}  // namespace vemora
