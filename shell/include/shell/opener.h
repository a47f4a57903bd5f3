#pragma once
// Opens files with their default application and shows them in the file manager.
#include <filesystem>
#include <memory>

#include "shell/result.h"

namespace shell {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // Shows the file selected in its folder.
  virtual Status reveal_path(const std::filesystem::path& path) = 0;
};

std::unique_ptr<Opener> make_system_opener();

}  // namespace shell
