#pragma once
// Opens files with their default application and shows them in the file manager.
#include <filesystem>
#include <functional>
#include <memory>

#include "shell/result.h"

namespace shell {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // Shows the file selected in its folder, or, where nothing does that, opens
  // the folder. Called on the main thread; `done` runs once, on the main
  // thread, when the outcome is known: shown (the file manager answered, or
  // the folder was opened) or the reason nothing showed it.
  virtual void reveal_path(const std::filesystem::path& path, std::function<void(Status)> done) = 0;
};

std::unique_ptr<Opener> make_system_opener();

}  // namespace shell
