#pragma once
// Helpers for the tests of the identity-key file: whole-file reads and writes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace vemora::test_files {

// The file's bytes (empty when it cannot be read).
inline std::string bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the file's bytes with `bytes`.
inline void put(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vemora::test_files
