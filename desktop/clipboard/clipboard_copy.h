#pragma once
// Copying a text or a received file to the system clipboard. A file is first
// written into a staging folder of its own under the application cache
// directory, and the clipboard then holds that file, as a file manager's Copy.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "bridge/binding.h"
#include "shell/application.h"

namespace vemora {

std::expected<void, std::string> write_text_to_clipboard(shell::Clipboard& clipboard, std::string_view text);
std::expected<void, std::string> write_file_to_clipboard(shell::Clipboard& clipboard,
                                                         const std::filesystem::path& path);
std::expected<void, std::string> stage_clipboard_file(shell::Clipboard& clipboard, const std::filesystem::path& staging,
                                                      std::string_view name, std::span<const std::uint8_t> bytes);

std::expected<void, std::string> copy_text_to_clipboard(shell::Clipboard& clipboard, std::string_view text);
std::expected<void, std::string> copy_file_to_clipboard(shell::Application& app, const RawRequest& request);

}  // namespace vemora
