// Placeholder until the Secret Service protection lands: protection fails.
#include "shell/data_protection.h"

namespace shell {
namespace {
class UnavailableProtection final : public DataProtection {
 public:
  Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t>) override {
    return fail("data protection not available");
  }
  Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t>) override {
    return fail("data protection not available");
  }
};
}  // namespace
std::unique_ptr<DataProtection> make_system_data_protection() { return std::make_unique<UnavailableProtection>(); }
}  // namespace shell
