#pragma once
// The folder WebKit loads the page extension from. WebKit loads every module
// in it into every web process, so a folder another user could write to would
// hand them the pages: it is used only when it, and everything in it, belongs
// to this user or to root and nobody else may write there.
//
// WebKit opens that folder again by its path each time a web process starts,
// long after the check. Whoever may write to a folder above it could rename
// the checked folder away and put their own in its place; so WebKit is given
// a private copy instead (PrivateExtensionFolder), made at start-up where
// only this user can reach.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/result.h"

namespace shell {

// Ok when `folder` may be handed to WebKit; else why not.
Status check_extension_folder(const std::filesystem::path& folder);

// Ok when nobody but this user (and root) can replace anything at `folder`
// or at any folder on the way to it: each one belongs to this user or to
// root and nobody else may write there, except into a sticky folder (as
// /tmp), where others cannot move what is not theirs. `folder` itself must
// be this user's and writable by nobody else. Links on the way are resolved
// first, and the folders of the resolved path are the ones checked.
Status check_private_parent(const std::filesystem::path& folder);

// A copy of a checked extension folder in a new folder (mode 0700, made by
// mkdtemp, so it did not exist before) of a private parent, such as the
// user's runtime folder. Each module is opened without following links and
// checked on the open descriptor (fstat), and the copy is read from that
// descriptor: what is copied is what was checked, even if the source is
// swapped meanwhile. The copy is removed when the object goes; copies of
// processes that ended without removing theirs are removed on the next copy.
class PrivateExtensionFolder {
 public:
  // `name_prefix` starts the new folder's name, then the process id, a dash
  // and the six characters of mkdtemp.
  static Result<std::unique_ptr<PrivateExtensionFolder>> copy(const std::filesystem::path& source,
                                                              const std::filesystem::path& parent,
                                                              const std::string& name_prefix);
  ~PrivateExtensionFolder();
  PrivateExtensionFolder(const PrivateExtensionFolder&) = delete;
  PrivateExtensionFolder& operator=(const PrivateExtensionFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateExtensionFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The extension folder of the running program: "<folder of the executable>/
// <name>" (found through /proc/self/exe); for a program built in `build_tree`
// (empty: none) but not lying directly in it, "<build_tree>/<name>".
std::filesystem::path extension_folder_of(const std::filesystem::path& executable, const std::string& name,
                                          const std::filesystem::path& build_tree);

}  // namespace shell
