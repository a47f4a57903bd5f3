#pragma once
// The web client's files as the build packs them into the executable: each
// file brotli-compressed under its path (with a leading "/"), plus the CSP
// hashes of the scripts the page loads.
#include <cstddef>
#include <span>
#include <string_view>

namespace vemora {

struct PackedFile {
  std::string_view path;    // "/index.html", "/assets/index-XXXX.js", ...
  std::string_view brotli;  // the compressed bytes
  std::size_t plain_size = 0;
};

struct PackedAssets {
  std::span<const PackedFile> files;
  // "'sha256-<base64>'" of the page script and of the worker script, in that order.
  std::span<const std::string_view> script_hashes;
};

// The packed web client (generated at build time, linked into the program).
const PackedAssets& packed_web_assets();

}  // namespace vemora
