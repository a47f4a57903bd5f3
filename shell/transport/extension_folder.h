#pragma once
// The folder WebKit loads the page extension from. WebKit loads every module
// in it into every web process, so a folder another user could write to would
// hand them the pages: it is used only when it, and everything in it, belongs
// to this user or to root and nobody else may write there.
#include <filesystem>
#include <optional>
#include <string>

#include "shell/result.h"

namespace shell {

// Ok when `folder` may be handed to WebKit; else why not.
Status check_extension_folder(const std::filesystem::path& folder);

// The extension folder of the running program: "<folder of the executable>/
// <name>" (found through /proc/self/exe); for a program built in `build_tree`
// (empty: none) but not lying directly in it, "<build_tree>/<name>".
std::filesystem::path extension_folder_of(const std::filesystem::path& executable, const std::string& name,
                                          const std::filesystem::path& build_tree);

}  // namespace shell
