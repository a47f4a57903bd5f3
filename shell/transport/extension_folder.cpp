/*
 * Checks that an extension folder and each entry in it belong to this user or root and are
 * writable by nobody else. It checks that a parent folder and every folder above it cannot be
 * swapped by others. It also builds a private copy of a checked folder. The copy opens the source
 * once, checks it with fstat, makes a fresh mkdtemp folder under the canonical parent, and reads
 * each module through openat on that descriptor, so later renames of the source path do not change
 * what is copied. check_stat is the shared owner and mode test, and orphaned copies of ended
 * processes are swept just before a new one is made.
 */
#include "transport/extension_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace shell {
namespace {

namespace fs = std::filesystem;

// One descriptor, closed when it goes.
struct Fd {
  // -1 means no descriptor. The destructor and operator bool both test fd >= 0, so a failed open,
  // which returns -1, is held without anything being closed.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // Copying is deleted so that two Fd objects never close the same descriptor.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  explicit operator bool() const { return fd >= 0; }
};

// Root is accepted so that root-owned folders on the way to a user's folder, beginning with /,
// pass check_private_parent.
bool owned_by_us_or_root(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// Type is tested first, then owner, then the group and other write bits, and the first failing
// test names the error. Example: a 0775 folder owned by this user passes type and owner and fails
// with "may be written by other users". Read and execute bits for others are allowed.
Status check_stat(const struct stat& st, const std::string& what, bool folder) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return fail(what + (folder ? " is not a folder" : " is not a plain file"));
  if (!owned_by_us_or_root(st)) return fail(what + " belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail(what + " may be written by other users");
  return {};
}

Status check_entry(const fs::path& path, bool folder) {
  struct stat st {};
  // lstat: a link would let whoever owns its target decide what is loaded.
  if (lstat(path.c_str(), &st) != 0) return fail(path.string() + " cannot be read");
  return check_stat(st, path.string(), folder);
}

// Loops because write may take fewer bytes than asked. EINTR retries the same call, and a
// zero-byte write counts as failure so the loop cannot spin.
Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(std::strerror(errno));
    data += written;
    size -= static_cast<size_t>(written);
  }
  return {};
}

// Reads 64 KiB chunks until read returns 0 at end of file. Each chunk goes whole to write_all, so
// a short write never drops bytes.
Status copy_bytes(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::strerror(errno));
    if (got == 0) return {};
    if (auto ok = write_all(to, buffer, static_cast<size_t>(got)); !ok) return ok;
  }
}

// Copies of earlier runs that ended without removing theirs (killed, or
// crashed): "<prefix><pid>-XXXXXX" of a process that no longer runs.
void remove_orphaned_copies(const fs::path& parent, const std::string& name_prefix) {
  std::error_code error;
  // With the error_code overload, an unreadable parent does not throw; the loop simply runs zero
  // times.
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(name_prefix)) continue;
    const std::string rest = name.substr(name_prefix.size());
    const std::size_t dash = rest.find('-');
    // Accepts only names whose rest is one or more digits followed by a dash. For prefix "app-",
    // the name "app-4711-abcdef" gives rest "4711-abcdef" with dash and first non-digit both at 4,
    // so it passes. "app--x" (dash at 0) and "app-12x-y" (first non-digit at 2, before the dash)
    // are skipped.
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) continue;
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    // Signal 0 only probes. The folder goes only when kill fails with ESRCH; a live process, or
    // EPERM for another user's process, keeps it.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    // lstat ensures a link named like a copy is never followed, and only folders owned by the
    // effective user are removed.
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    fs::remove_all(entry.path(), error);
  }
}

}  // namespace

// The folder is checked before its entries, and the listing is not recursive, so a subfolder fails
// as not a plain file. The first bad entry ends the check.
Status check_extension_folder(const fs::path& folder) {
  if (auto ok = check_entry(folder, /*folder=*/true); !ok) return ok;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (auto ok = check_entry(entry.path(), /*folder=*/false); !ok) return ok;
  }
  if (error) return fail(folder.string() + " cannot be listed: " + error.message());
  return {};
}

Status check_private_parent(const fs::path& folder) {
  std::error_code error;
  // canonical resolves every link and "..", so the loop walks the real folders. A missing folder
  // fails here with "cannot be read".
  const fs::path real = fs::canonical(folder, error);
  if (error) return fail(folder.string() + " cannot be read: " + error.message());
  fs::path on_the_way;
  // Iterating a canonical absolute path yields "/" first and then each name, so on_the_way grows
  // as /, /home, /home/u and every ancestor is tested.
  for (const fs::path& part : real) {
    on_the_way /= part;
    struct stat st {};
    if (lstat(on_the_way.c_str(), &st) != 0) return fail(on_the_way.string() + " cannot be read");
    if (!S_ISDIR(st.st_mode)) return fail(on_the_way.string() + " is not a folder");
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The target must be this user's own, not root's, with no group or other write bit even if
    // sticky. An ancestor may be root's, and may be writable by others only with the sticky bit
    // set.
    if (on_the_way == real) {
      if (st.st_uid != geteuid()) return fail(real.string() + " is not this user's own");
      if (others_write) return fail(real.string() + " may be written by other users");
    } else if (!owned_by_us_or_root(st)) {
      return fail(on_the_way.string() + " belongs to another user");
    } else if (others_write && !(st.st_mode & S_ISVTX)) {
      return fail(on_the_way.string() + " may be written by other users");
    }
  }
  return {};
}

Result<std::unique_ptr<PrivateExtensionFolder>> PrivateExtensionFolder::copy(const fs::path& source,
                                                                             const fs::path& parent,
                                                                             const std::string& name_prefix) {
  if (auto ok = check_private_parent(parent); !ok) return fail(ok.error());
  std::error_code error;
  // Everything below is made under this canonical path, the one check_private_parent just walked.
  const fs::path real_parent = fs::canonical(parent, error);
  if (error) return fail(parent.string() + " cannot be read: " + error.message());

  // O_NOFOLLOW makes a source that is a link fail with ELOOP, and O_DIRECTORY makes a file fail
  // with ENOTDIR. Both are reported as "is not a folder".
  Fd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from)
    return fail(source.string() + (errno == ENOTDIR || errno == ELOOP ? " is not a folder" : " cannot be read"));
  struct stat st {};
  // The check runs on the open descriptor, so the folder checked is the one read below, whatever
  // its path names later.
  if (fstat(from.fd, &st) != 0) return fail(source.string() + " cannot be read");
  if (auto ok = check_stat(st, source.string(), /*folder=*/true); !ok) return fail(ok.error());

  // Runs only after the parent and source checks pass, so a refused copy leaves the parent
  // untouched.
  remove_orphaned_copies(real_parent, name_prefix);
  // The process id in the name tells a later run whose copy it is.
  std::string name = (real_parent / (name_prefix + std::to_string(getpid()) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, failing
  // if the name exists.
  if (mkdtemp(name.data()) == nullptr)
    return fail("no private folder could be made in " + real_parent.string() + ": " + std::strerror(errno));
  // From here on a failure removes what was made.
  std::unique_ptr<PrivateExtensionFolder> made(new PrivateExtensionFolder(name));

  // The new folder is reopened and rechecked: it must be a folder owned by this user with no group
  // or other bits (077 clear).
  Fd to(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!to || fstat(to.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077))
    return fail(name + " is not the private folder just made");
  struct statvfs volume {};
  // The copied modules are loaded as code, so a parent on a noexec mount is refused. If fstatvfs
  // itself fails, this test is skipped.
  if (fstatvfs(to.fd, &volume) == 0 && (volume.f_flag & ST_NOEXEC))
    return fail(real_parent.string() + " lies on a file system that runs no programs");

  // A duplicate is listed because closedir closes the descriptor it was given, while from.fd is
  // still needed for openat and is closed by its own Fd.
  const int listed = ::dup(from.fd);
  DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
  if (dir == nullptr) {
    if (listed >= 0) ::close(listed);
    return fail(source.string() + " cannot be listed");
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  // readdir returns null both at the end and on error. errno is zeroed before the first call and
  // after each entry, so a non-zero errno after the loop means a listing error, not one left from
  // copying.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string file = entry->d_name;
    if (file == "." || file == "..") continue;
    const std::string what = (source / file).string();
    // O_NONBLOCK: a pipe put there must not hold the start-up up.
    Fd in(::openat(from.fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // A link entry fails with ELOOP under O_NOFOLLOW and is reported as not a plain file.
    if (!in) return fail(what + (errno == ELOOP ? " is not a plain file" : " cannot be read"));
    if (fstat(in.fd, &st) != 0) return fail(what + " cannot be read");
    if (auto ok = check_stat(st, what, /*folder=*/false); !ok) return fail(ok.error());
    // O_CREAT with O_EXCL refuses an existing name, so each module lands in a file this call
    // created, with mode 0700.
    Fd out(::openat(to.fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!out) return fail(name + "/" + file + " cannot be made: " + std::strerror(errno));
    if (auto copied = copy_bytes(in.fd, out.fd); !copied) return fail(what + " cannot be copied: " + copied.error());
    errno = 0;
  }
  if (errno != 0) return fail(source.string() + " cannot be listed: " + std::strerror(errno));
  // Reached only when every entry was copied. On any earlier return, `made` is destroyed and its
  // destructor removes the partial copy.
  return made;
}

// Errors are ignored because a destructor cannot report them.
PrivateExtensionFolder::~PrivateExtensionFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// build_tree is used only when the executable's folder lies below it without being it; mismatch
// reaches build_tree's end exactly when build_tree is a component prefix of home. Example:
// /work/build/tests/host/probe gives home /work/build/tests/host, a prefix match, so the result is
// /work/build/<name>. /work/build2/probe differs at "build2" and keeps its own folder.
fs::path extension_folder_of(const fs::path& executable, const std::string& name, const fs::path& build_tree) {
  fs::path home = executable.parent_path();
  if (!build_tree.empty() && home != build_tree) {
    auto [tree_end, exe_it] = std::mismatch(build_tree.begin(), build_tree.end(), home.begin(), home.end());
    if (tree_end == build_tree.end()) return build_tree / name;
  }
  return home / name;
}

}  // namespace shell
