// Placeholder until the GIO opener lands: every operation fails clearly.
#include "shell/opener.h"

namespace shell {
namespace {
class UnavailableOpener final : public Opener {
 public:
  Status open_path(const std::filesystem::path&) override { return fail("opener not available"); }
  Status reveal_path(const std::filesystem::path&) override { return fail("opener not available"); }
};
}  // namespace
std::unique_ptr<Opener> make_system_opener() { return std::make_unique<UnavailableOpener>(); }
}  // namespace shell
