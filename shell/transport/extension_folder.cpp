#include "transport/extension_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace shell {
namespace {

Status check_entry(const std::filesystem::path& path, bool folder) {
  struct stat st {};
  // lstat: a link would let whoever owns its target decide what is loaded.
  if (lstat(path.c_str(), &st) != 0) return fail(path.string() + " cannot be read");
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return fail(path.string() + (folder ? " is not a folder" : " is not a plain file"));
  if (st.st_uid != 0 && st.st_uid != geteuid()) return fail(path.string() + " belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail(path.string() + " may be written by other users");
  return {};
}

}  // namespace

Status check_extension_folder(const std::filesystem::path& folder) {
  if (auto ok = check_entry(folder, /*folder=*/true); !ok) return ok;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (auto ok = check_entry(entry.path(), /*folder=*/false); !ok) return ok;
  }
  if (error) return fail(folder.string() + " cannot be listed: " + error.message());
  return {};
}

std::filesystem::path extension_folder_of(const std::filesystem::path& executable, const std::string& name,
                                          const std::filesystem::path& build_tree) {
  std::filesystem::path home = executable.parent_path();
  if (!build_tree.empty() && home != build_tree) {
    auto [tree_end, exe_it] = std::mismatch(build_tree.begin(), build_tree.end(), home.begin(), home.end());
    if (tree_end == build_tree.end()) return build_tree / name;
  }
  return home / name;
}

}  // namespace shell
