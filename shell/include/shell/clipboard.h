#pragma once
// The system clipboard: text and lists of files.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace shell {

// What the clipboard holds right now.
struct ClipboardFormats {
  bool text = false;   // a text format
  bool files = false;  // a list of files
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Reaches the system clipboard; fails when there is none to reach (no
  // display). Cheap: callers may ask before every read or write.
  virtual Status open() = 0;
  virtual Result<ClipboardFormats> formats() = 0;
  virtual Result<std::string> read_text() = 0;
  // Each entry as the clipboard holds it: a path, or a `file://` URL text that
  // the caller turns into one.
  virtual Result<std::vector<std::filesystem::path>> read_files() = 0;
  virtual Status write_text(std::string_view text) = 0;
  virtual Status write_files(const std::vector<std::filesystem::path>& files) = 0;
};

// The platform clipboard; must be used on the main thread.
std::unique_ptr<Clipboard> make_system_clipboard();

}  // namespace shell
