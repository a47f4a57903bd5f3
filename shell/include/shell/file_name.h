#pragma once
// A file name fitted to what one folder entry takes. Every place that writes a
// file under a name it was given shortens it this one way, so the same long
// name always lands under the same shortened one.
#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// The longest name most Linux file systems store for one folder entry, in bytes.
inline constexpr std::size_t kLongestFileName = 255;
// An extension (from the last dot) up to this long is kept when a name is
// shortened; a longer one is taken as part of the name.
inline constexpr std::size_t kLongestKeptExtension = 64;

// `name` (UTF-8) with `insert` (shorter than `limit`) placed before its
// extension ("报告.pdf", " (2)" -> "报告 (2).pdf"; a leading dot starts no
// extension). When that is longer than `limit` bytes, the text before the
// extension is cut to whole characters, `insert` and an extension of at most
// kLongestKeptExtension bytes kept. A cut that ends the name ends in neither a
// space nor a dot: its last byte becomes '_'.
std::string shortened_file_name(std::string_view name, std::string_view insert = {},
                                std::size_t limit = kLongestFileName);

}  // namespace shell
