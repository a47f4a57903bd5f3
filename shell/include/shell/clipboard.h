#pragma once
// The system clipboard: text and lists of files.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace shell {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<std::string> read_text() = 0;
  virtual Result<std::vector<std::filesystem::path>> read_files() = 0;
  virtual Status write_text(std::string_view text) = 0;
  virtual Status write_files(const std::vector<std::filesystem::path>& files) = 0;
};

// The platform clipboard; must be used on the main thread.
std::unique_ptr<Clipboard> make_system_clipboard();

}  // namespace shell
