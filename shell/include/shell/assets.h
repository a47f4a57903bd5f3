#pragma once
// What the asset origin answers for one request of a page.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct AssetResponse {
  int status = 200;  // 200, or 404 when nothing (not even the page) matches
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> body;
};

// Answers a request of the asset origin: `path` as it appears in the URL
// (still percent-encoded, without query or fragment), `origin` the requesting
// window's origin ("scheme://host").
using AssetHandler = std::function<AssetResponse(std::string_view path, std::string_view origin)>;

}  // namespace shell
