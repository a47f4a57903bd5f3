#pragma once
// The native "save as" dialog.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/result.h"

namespace shell {

struct SaveDialogOptions {
  std::string file_name;  // proposed name
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Must be called on the main thread. Shows the dialog without blocking the
  // event loop; `done` runs once on the main thread with the chosen path,
  // nullopt when the user cancelled, or the error when no dialog could be shown.
  // A chosen location that has no local path comes as its URI text (not an
  // absolute path), for the caller to accept or refuse.
  virtual void ask(const SaveDialogOptions& options,
                   std::function<void(Result<std::optional<std::filesystem::path>>)> done) = 0;
};

std::unique_ptr<SaveDialog> make_system_save_dialog();

}  // namespace shell
