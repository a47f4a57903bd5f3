#pragma once
// Serves the packed web client on the asset origin.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "context/packed_assets.h"
#include "shell/assets.h"

namespace vemora {

// The content type: from the bytes for JPEG and ICO pictures, else from the
// path's extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

class AssetServer {
 public:
  // `csp` is the page policy; its script-src is extended by the script hashes
  // on every HTML answer.
  AssetServer(const PackedAssets& assets, std::string csp);

  // Looks the decoded path up as it is, then with ".html", then with
  // "/index.html", then falls back to "/index.html".
  shell::AssetResponse serve(std::string_view path, std::string_view origin) const;

  // The policy HTML answers carry.
  const std::string& page_policy() const { return page_policy_; }

 private:
  const PackedFile* find(const std::string& key) const;
  std::optional<std::shared_ptr<const std::string>> plain_bytes(const PackedFile& file) const;

  const PackedAssets& assets_;
  std::string page_policy_;
  mutable std::mutex mutex_;
  mutable std::map<std::string_view, std::shared_ptr<const std::string>> cache_;
};

// The policy with `hashes` appended to its script-src directive.
std::string policy_with_script_hashes(std::string_view csp, std::span<const std::string_view> hashes);

}  // namespace vemora
