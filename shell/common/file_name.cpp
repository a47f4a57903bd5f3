#include "shell/file_name.h"

#include <algorithm>

namespace shell {

std::string shortened_file_name(std::string_view name, std::string_view insert, std::size_t limit) {
  std::string_view stem = name;
  std::string_view extension;
  // A leading dot starts a hidden name, not an extension.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  if (stem.size() + insert.size() + extension.size() > limit) {
    // An extension longer than any real one is part of the name like any other text.
    if (extension.size() > kLongestKeptExtension || extension.size() + insert.size() >= limit) {
      stem = name;
      extension = {};
    }
    std::size_t cut = std::min(stem.size(), limit - std::min(limit, insert.size() + extension.size()));
    // Back to the start of a character: never half of a multibyte one.
    while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  std::string out(stem);
  // With nothing after it the cut is the end of the name, which must not be a
  // space or a dot; after an extension or `insert` the end is the one given.
  if (stem.size() < name.size() && insert.empty() && extension.empty() && !out.empty() &&
      (out.back() == ' ' || out.back() == '.'))
    out.back() = '_';
  out += insert;
  out += extension;
  return out;
}

}  // namespace shell
