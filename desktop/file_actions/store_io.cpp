#include "file_actions/store_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "common/private_files.h"
#include "common/unique_fd.h"

namespace vemora {

std::string random_alnum(std::size_t n) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out += kAlphabet[pick(gen)];
  return out;
}

std::optional<std::string> read_record(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int create_locked_temp(const std::filesystem::path& path) {
  // A sweep may take the new file for a leftover between its creation and the
  // lock, and remove it: then the name is free again and is made anew.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (fd < 0) return -1;
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat st {};
    if (locked == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    const int error = locked == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0) {
      ::unlink(path.c_str());
      errno = error;
      return -1;
    }
  }
  errno = EBUSY;
  return -1;
}

namespace {

// ".tmp" and six letters or digits at the end of `name`; what comes before it.
std::optional<std::string_view> before_temp_suffix(std::string_view name) {
  constexpr std::string_view marker = ".tmp";
  constexpr std::size_t random_length = 6;
  if (name.size() < marker.size() + random_length) return std::nullopt;
  const auto tail = name.substr(name.size() - random_length);
  for (const char c : tail) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return std::nullopt;
  }
  const auto head = name.substr(0, name.size() - random_length);
  if (head.substr(head.size() - marker.size()) != marker) return std::nullopt;
  return head.substr(0, head.size() - marker.size());
}

}  // namespace

bool is_store_temp_name(std::string_view name) {
  const auto record = before_temp_suffix(name);
  return record && (*record == "content" || *record == "filename" || *record == "export.json");
}

bool is_old_content_temp_name(std::string_view name) {
  const auto before = before_temp_suffix(name);
  return before && before->empty();
}

bool remove_unlocked_temp_at(int dir, const std::string& name, const std::function<bool(int fd)>& keep) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return false;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  // Held by a writer: a store in progress (of another instance on this data folder).
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  if (keep && keep(fd.get())) return false;
  // The writer may have renamed it into place after it was opened here.
  struct stat named {};
  if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino)
    return false;
  return ::unlinkat(dir, name.c_str(), 0) == 0;
}

bool write_record(const std::filesystem::path& path, std::string_view data) {
  // Written beside it and renamed over it: a full disk or a kill part-way
  // leaves the old record whole, never a truncated one. Something other than a
  // record in its place (a planted link) is refused, not replaced.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return false;
  std::filesystem::path temp;
  int opened = -1;
  for (int attempt = 0; attempt < 64 && opened < 0; ++attempt) {
    temp = path;
    temp += ".tmp" + random_alnum(6);
    opened = create_locked_temp(temp);
    if (opened < 0 && errno != EEXIST) break;
  }
  UniqueFd fd(opened);
  if (fd.get() < 0) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  // Renamed while still open, so its lock keeps a start-up sweep away until then.
  const bool written = write_all(fd.get(), {bytes, data.size()}) && ::fsync(fd.get()) == 0;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return fd.close();
}

bool copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (in.get() < 0) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The folder is opened once and everything below happens in it, so the copy
  // lands in the folder the user chose even if its path changes meanwhile. Its
  // path is left to the kernel, whose rules on links in shared folders hold.
  const auto name = to.filename();
  if (name.empty() || name == "." || name == "..") return false;
  UniqueFd dir(::open(to.parent_path().empty() ? "." : to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return false;
  // The entry at the chosen name is what is replaced, never what a link there
  // names: in a folder others may write to, that link may be anyone's, aimed
  // at any file of this user.
  struct stat existing {};
  const bool exists = ::fstatat(dir.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return false;
  const bool replacing_file = exists && S_ISREG(existing.st_mode);
  if (exists && !replacing_file && !S_ISLNK(existing.st_mode)) return false;
  // `to` may be `from` itself (another hard link to it): there is nothing to copy.
  if (replacing_file && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) return true;

  // Written beside the chosen name and renamed over it: until the rename the
  // file the user agreed to replace stays whole, whatever fails.
  std::string temp;
  int opened = -1;
  for (int attempt = 0; attempt < 64 && opened < 0; ++attempt) {
    temp = ".vemora-save-" + random_alnum(6) + ".tmp";
    opened = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (opened < 0 && errno != EEXIST) break;
  }
  UniqueFd out(opened);
  if (out.get() < 0) return false;
  auto copied = [&] {
    // A file replaced keeps its permissions, less set-user and set-group:
    // the copy is this user's file, with bytes a sender chose.
    if (replacing_file && ::fchmod(out.get(), existing.st_mode & 0777) != 0) return false;
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      if (!write_all(out.get(), {buffer.data(), static_cast<std::size_t>(n)})) return false;
    }
    return ::fsync(out.get()) == 0;
  };
  bool done = copied();
  done = out.close() && done;
  // A rename replaces the entry itself, a link included, and leaves what the
  // link named alone. In a sticky folder (like /tmp) the kernel refuses to
  // replace another user's entry: the save fails and nothing is written.
  if (!done || ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return false;
  }
  return true;
}

bool is_plain_dir(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

std::optional<std::vector<std::uint8_t>> read_file_range(const std::filesystem::path& path, std::uint64_t start,
                                                         std::uint64_t length, const RangeReadTexts& texts,
                                                         std::string& error) {
  // Non-blocking open: a named pipe put in the file's place must not hang the
  // caller; a regular file reads the same either way.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    error = texts.open;
    return std::nullopt;
  }
  if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) == static_cast<off_t>(-1)) {
    error = texts.seek;
    return std::nullopt;
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = texts.read;
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  return buffer;
}

}  // namespace vemora
