/*
 * Creates a folder tree as 0700, or narrows an existing folder to its owner's rights. It fails
 * when the path cannot be made or read, or is not a folder.
 */
#include "application/private_folder.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace shell::gtk {

Status make_private_folder(const std::filesystem::path& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return fail("the folder " + folder.string() + " cannot be made: " + std::strerror(errno));
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0)
    return fail("the folder " + folder.string() + " cannot be read: " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
  // 0775 becomes 0700; a failed chmod is ignored.
  if ((st.st_mode & 077) != 0) (void)chmod(folder.c_str(), st.st_mode & 0700);
  return {};
}

}  // namespace shell::gtk
