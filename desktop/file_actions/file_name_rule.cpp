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

std::string stored_file_name(std::string_view name) {
  if (name.size() <= kMaxStoredNameBytes) return std::string(name);
  // A leading dot starts a hidden name, not an extension.
  std::string_view extension;
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes)
    extension = name.substr(dot);
  std::size_t cut = kMaxStoredNameBytes - extension.size();
  // Back to the start of a character: never half of a multibyte one.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  std::string out(name.substr(0, cut));
  // Without an extension the cut is the end of the name, which must not be a
  // space or a dot; the extension's own end already is neither.
  if (extension.empty() && !out.empty() && (out.back() == ' ' || out.back() == '.')) out.back() = '_';
  out += extension;
  return out;
}

}  // namespace vemora
