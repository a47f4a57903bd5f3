#pragma once
// Command bodies of the downloaded-file store.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/binding.h"
#include "bridge/command.h"
#include "shell/application.h"

namespace vemora {

std::expected<void, std::string> store_downloaded_file(shell::Application& app, const RawRequest& request);
bool cached_file_exists(shell::Application& app, std::string_view user_id, std::string_view file_id);
std::expected<std::vector<std::uint8_t>, std::string> read_downloaded_file(shell::Application& app,
                                                                           std::string_view user_id,
                                                                           std::string_view file_id,
                                                                           std::uint64_t start, std::uint64_t end);
std::expected<void, std::string> open_downloaded_file(shell::Application& app, std::string_view user_id,
                                                      std::string_view file_id);
// Shows the file in its folder on the main thread and answers once the
// outcome is known, from the main thread (null, or the error text).
void reveal_downloaded_file(shell::Application& app, std::string user_id, std::string file_id,
                            std::function<void(CommandResult)> reply);

// Shows the save dialog on the main thread and copies on a worker thread.
// `reply` runs exactly once, from whichever thread finished: with true (saved),
// false (cancelled) or the error text.
void save_downloaded_file(shell::Application& app, std::string user_id, std::string file_id,
                          std::function<void(CommandResult)> reply);

}  // namespace vemora
