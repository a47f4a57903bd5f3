#pragma once
#include <filesystem>

namespace vemora {
// Where the identity-key file lives (managed state).
struct IdentityKeyPath {
  std::filesystem::path path;
};
}  // namespace vemora
