#pragma once
// Reading the system clipboard for the page: its text, and its files, each
// registered under a fresh attachment handle.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "clipboard/attachment_handles.h"
#include "shell/clipboard.h"

namespace vemora {

struct ClipboardFileEntry {
  std::string handle;  // empty when the entry failed
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // milliseconds since 1970
  std::optional<std::string> error;
};
Json to_json(const ClipboardFileEntry& entry);

std::expected<std::string, std::string> clipboard_text(shell::Clipboard& clipboard);
std::expected<std::vector<ClipboardFileEntry>, std::string> clipboard_files(shell::Clipboard& clipboard,
                                                                            AttachmentHandles& handles);

std::expected<std::vector<std::uint8_t>, std::string> read_attachment_range(AttachmentHandles& handles,
                                                                            const std::string& handle,
                                                                            std::uint64_t start, std::uint64_t end);
void release_attachment(AttachmentHandles& handles, const std::string& handle);

}  // namespace vemora
