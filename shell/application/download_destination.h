#pragma once
// Where a file the page saves (an <a download> of a blob) is written: the
// user's download folder, under the name the page suggests reduced to a plain
// name of its own, never over a file that is there already (nor over one that
// another save is still writing) and never outside that folder. A save that
// fails leaves nothing behind and says why on standard error.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/file_name.h"

namespace shell::gtk {

// The last component of a suggested name (after the last '/' or '\'), with
// control characters made '_' and leading dots dropped (a hidden file would
// not be seen in the folder). Empty when nothing is left ("", "..", "a/").
std::string download_base_name(std::string_view suggested);

// `name` with " (n)" before its extension ("报告.pdf", 2 -> "报告 (2).pdf";
// n = 0 -> the name itself), shortened by shortened_file_name's rule so that
// it fits in kLongestFileName bytes.
std::string numbered_name(std::string_view name, unsigned n);

// The first of numbered_name(name, 0), (name, 1), ... that does not exist in
// `folder` (a dangling link counts as existing), created there as an empty
// file so that no later choice takes it too; none after many tries, or when
// the folder takes no new file.
std::optional<std::filesystem::path> reserve_free_path(const std::filesystem::path& folder, std::string_view name);

// The user's download folder: the XDG one, else ~/Downloads.
std::filesystem::path user_download_folder();

// The name a download is stored under: the base name, fitted by the
// application's rule (`fit`, may be empty; an empty answer refuses the
// name), "download" when nothing usable is left.
std::string download_name(std::string_view suggested, const std::function<std::string(std::string_view)>& fit);

// Decides the destination of every download of `context` itself.
void apply_download_policy(WebKitWebContext* context, const std::function<std::string(std::string_view)>* fit);

}  // namespace shell::gtk
