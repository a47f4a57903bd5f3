/*
 * Turns a file: URL into a local path: the scheme is matched in any case, query and fragment are
 * dropped, and an empty or localhost authority is removed. The rest must be absolute, is
 * percent-decoded, and is refused if it decodes to a NUL.
 */
#include "file_actions/file_url.h"

#include "file_actions/text_rules.h"

namespace vemora {
namespace {
// ASCII-only case folding, so the result never depends on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

std::optional<std::filesystem::path> file_url_to_path(std::string_view url) {
  if (url.size() < 5 || !iequals(url.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  // The query and fragment name no part of the file.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !iequals(host, "localhost")) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (!rest.starts_with("/")) return std::nullopt;
  const std::string path = percent_decode(rest);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace vemora
