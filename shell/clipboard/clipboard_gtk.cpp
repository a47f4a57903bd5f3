// Placeholder until the GTK clipboard lands: every operation fails clearly.
#include "shell/clipboard.h"

namespace shell {
namespace {
class UnavailableClipboard final : public Clipboard {
 public:
  Status open() override { return fail("clipboard not available"); }
  Result<ClipboardFormats> formats() override { return fail("clipboard not available"); }
  Result<std::string> read_text() override { return fail("clipboard not available"); }
  Result<std::vector<std::filesystem::path>> read_files() override { return fail("clipboard not available"); }
  Status write_text(std::string_view) override { return fail("clipboard not available"); }
  Status write_files(const std::vector<std::filesystem::path>&) override { return fail("clipboard not available"); }
};
}  // namespace
std::unique_ptr<Clipboard> make_system_clipboard() { return std::make_unique<UnavailableClipboard>(); }
}  // namespace shell
