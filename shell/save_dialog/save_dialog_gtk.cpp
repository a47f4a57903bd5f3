// Placeholder until the GTK save dialog lands: no dialog can be shown.
#include "shell/save_dialog.h"

namespace shell {
namespace {
class UnavailableSaveDialog final : public SaveDialog {
 public:
  void ask(const SaveDialogOptions&, std::function<void(Result<std::optional<std::filesystem::path>>)> done) override {
    done(fail("save dialog not available"));
  }
};
}  // namespace
std::unique_ptr<SaveDialog> make_system_save_dialog() { return std::make_unique<UnavailableSaveDialog>(); }
}  // namespace shell
