/*
 * Answers the web client's requests from packed Brotli files: serve decodes the path, picks a file
 * by a fixed lookup order, decompresses it once into a shared cache, and adds the extended policy
 * to HTML answers. The policy is built once in the constructor from the packed script hashes.
 */
#include "context/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>

#include "common/percent_decode.h"

namespace vemora {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace

std::string content_type_for(std::string_view path, std::string_view bytes) {
  auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  if (starts(std::string_view("\xFF\xD8\xFF", 3))) return "image/jpeg";
  // Four matching header bytes are not enough for ICO: the file must hold at least six bytes, else
  // the extension decides.
  if (starts(std::string_view("\x00\x00\x01\x00", 4)) && bytes.size() >= 6) return "image/x-icon";
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  return "application/octet-stream";
}

std::string policy_with_script_hashes(std::string_view csp, std::span<const std::string_view> hashes) {
  std::string out;
  std::size_t start = 0;
  // Splits on "; " and extends only a directive that is exactly script-src or starts with it and a
  // space, so script-src-elem is kept; "a; script-src 'self'" with hash 'sha256-X' gives "a;
  // script-src 'self' 'sha256-X'". Empty hashes are skipped.
  while (start <= csp.size()) {
    std::size_t end = csp.find("; ", start);
    if (end == std::string_view::npos) end = csp.size();
    std::string directive(csp.substr(start, end - start));
    if (directive == "script-src" || directive.starts_with("script-src ")) {
      for (auto hash : hashes) {
        if (hash.empty()) continue;
        directive += ' ';
        directive += hash;
      }
    }
    if (!out.empty()) out += "; ";
    out += directive;
    start = end + 2;
  }
  return out;
}

AssetServer::AssetServer(const PackedAssets& assets, std::string csp)
    : assets_(assets), page_policy_(policy_with_script_hashes(csp, assets.script_hashes)) {}

const PackedFile* AssetServer::find(const std::string& key) const {
  auto it = std::find_if(assets_.files.begin(), assets_.files.end(),
                         [&](const PackedFile& file) { return file.path == key; });
  return it == assets_.files.end() ? nullptr : &*it;
}

std::optional<std::shared_ptr<const std::string>> AssetServer::plain_bytes(const PackedFile& file) const {
  {
    std::lock_guard lock(mutex_);
    // The lock is released while decompressing; two threads may decode the same file, and emplace
    // keeps the first entry, which both then return.
    if (auto it = cache_.find(file.path); it != cache_.end()) return it->second;
  }
  auto plain = std::make_shared<std::string>(file.plain_size, '\0');
  std::size_t size = plain->size();
  auto result = BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const std::uint8_t*>(file.brotli.data()),
                                        &size, reinterpret_cast<std::uint8_t*>(plain->data()));
  // A wrong final size counts as damage, like a decode failure, and a failure is not cached.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain_size) return std::nullopt;
  std::lock_guard lock(mutex_);
  return cache_.emplace(file.path, std::move(plain)).first->second;
}

shell::AssetResponse AssetServer::serve(std::string_view path, std::string_view origin) const {
  // Query and fragment never take part in the lookup.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  std::string decoded = percent_decode(path);
  if (decoded.empty() || decoded == "/") decoded = "/index.html";
  if (!decoded.starts_with('/')) decoded.insert(decoded.begin(), '/');

  const PackedFile* file = find(decoded);
  if (!file) file = find(decoded + ".html");
  // For "/docs/" the trailing slash is dropped first, giving "/docs/index.html" rather than
  // "/docs//index.html".
  if (!file) file = find((decoded.ends_with('/') ? decoded.substr(0, decoded.size() - 1) : decoded) + "/index.html");
  // Any client route falls back to the page, so 404 arises only when no /index.html is packed.
  if (!file) file = find("/index.html");

  shell::AssetResponse response;
  // The origin is echoed on every answer, 404 and 500 included.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  if (!file) {
    response.status = 404;
    return response;
  }
  auto bytes = plain_bytes(*file);
  if (!bytes) {
    response.status = 500;
    return response;
  }
  response.body = *bytes;
  response.content_type = content_type_for(file->path, **bytes);
  if (file->path.ends_with(".html")) response.headers.emplace_back("Content-Security-Policy", page_policy_);
  return response;
}

}  // namespace vemora
