#pragma once
// The application's own per-user folders (its data and its cache) hold the
// web storage, WebKit's caches and the user's files: they are made readable
// by the user alone before anything is written into them, whatever the
// process's umask. WebKit's processes create what is missing with the umask
// (0755 under the usual 022) the first time they run.
#include <filesystem>

#include "shell/result.h"

namespace shell::gtk {

// Creates `folder` with every missing parent as 0700, and takes the group's
// and others' rights away from an existing one (a symbolic link to a folder
// is followed: the folder it names is the one used). A failure when a part of
// the path is not a folder or cannot be made; a folder whose mode cannot be
// changed (another user's) is used as it is.
Status make_private_folder(const std::filesystem::path& folder);

}  // namespace shell::gtk
