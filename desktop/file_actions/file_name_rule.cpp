#include "file_actions/file_name_rule.h"

#include <algorithm>

#include "file_actions/text_rules.h"

namespace vemora {
namespace {

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

std::expected<void, std::string> validate_file_name(std::string_view name) {
  auto invalid = [] { return std::unexpected(std::string(kInvalidFileName)); };
  if (name.empty()) return invalid();
  // NUL and '/' are the two bytes no folder entry may hold; control
  // characters (NUL among them) have no place in a name shown to the user.
  if (name.find('/') != std::string_view::npos) return invalid();
  const auto cps = code_points(name);
  if (std::any_of(cps.begin(), cps.end(), is_control)) return invalid();
  // "." and ".." name folders; a name of dots only is kept out with them.
  if (name.find_first_not_of('.') == std::string_view::npos) return invalid();
  return {};
}

std::string stored_file_name(std::string_view name) { return shell::shortened_file_name(name); }

}  // namespace vemora
