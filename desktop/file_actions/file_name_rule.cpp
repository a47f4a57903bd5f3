#include "file_actions/file_name_rule.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "file_actions/text_rules.h"

namespace vemora {
namespace {

constexpr std::string_view kReserved = std::string_view("\0<>:\"/\\|?*", 10);

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_device_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  const std::string up = ascii_upper(stem);
  if (std::find(kPlain.begin(), kPlain.end(), up) != kPlain.end()) return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9';
}

// Exactly one ordinary component: no root, no `.` or `..`, nothing after it.
bool is_single_component(std::string_view name) {
  const std::filesystem::path p{std::string(name)};
  if (p.has_root_path()) return false;
  auto it = p.begin();
  if (it == p.end()) return false;
  const auto first = *it;
  if (++it != p.end()) return false;
  return first != "." && first != ".." && !first.empty();
}

}  // namespace

std::expected<void, std::string> validate_file_name(std::string_view name) {
  auto invalid = [] { return std::unexpected(std::string(kInvalidFileName)); };
  if (name.empty()) return invalid();
  if (name.find_first_of(kReserved) != std::string_view::npos) return invalid();
  const auto cps = code_points(name);
  if (std::any_of(cps.begin(), cps.end(), is_control)) return invalid();
  if (cps.back() == U' ' || cps.back() == U'.') return invalid();
  if (!is_single_component(name)) return invalid();
  if (is_device_name(name.substr(0, name.find('.')))) return invalid();
  return {};
}

std::string stored_file_name(std::string_view name) { return shell::shortened_file_name(name); }

}  // namespace vemora
