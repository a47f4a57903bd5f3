// The identity-key file. It holds the pair as protected data of this user;
// files from earlier installations hold the plain text and are still read.
// A save writes a new file beside it (`identity-key.tmp` and six random
// characters, never one that exists) completely and renames it over the file,
// so the file always holds either the complete old pair or the complete new one.
#include "identity/identity_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/private_files.h"
#include "common/utf8.h"

namespace vemora {
namespace {

constexpr std::size_t kKeyLength = 43;

std::string errno_text(int error) { return std::system_category().message(error); }

// Reads the whole file. nullopt: the file does not exist.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(errno_text(errno));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(errno_text(error));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

// Writes `bytes` to a new private file beside `path`, flushed to the disk, and
// answers its path. The name is new (O_EXCL): nothing that was there already,
// a planted link or another file's hard link, is ever written into.
std::expected<std::filesystem::path, std::string> write_new_file_beside(const std::filesystem::path& path,
                                                                        const std::vector<std::uint8_t>& bytes) {
  std::string temporary = path.native() + ".tmpXXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(errno_text(error));
  };
  if (::fchmod(fd, kPrivateFileMode) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(errno_text(error));
  }
  return std::filesystem::path(temporary);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> load_identity_key(const IdentityKeyPath& path,
                                                                         shell::DataProtection& protection) {
  auto read = read_file(path.path);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::nullopt;
  std::vector<std::uint8_t> bytes = std::move(**read);

  // Only data that is not in the sealed form at all is the plain form (a file
  // of an earlier installation). Sealed data that does not open now is never
  // read as text: each reason has its own answer, and none of them is null, so
  // the page does not replace a pair that may well open again.
  if (auto plain = protection.unprotect(bytes)) {
    bytes = std::move(*plain);
  } else {
    switch (plain.error().kind) {
      case shell::ProtectionError::Kind::NotProtected: break;
      case shell::ProtectionError::Kind::TimedOut: return std::unexpected(std::string(kKeyringTimedOutOnLoad));
      case shell::ProtectionError::Kind::Locked: return std::unexpected(std::string(kKeyringLockedOnLoad));
      case shell::ProtectionError::Kind::Unavailable: return std::unexpected(std::string(kKeyringServiceMissingOnLoad));
      case shell::ProtectionError::Kind::KeyMissing: return std::unexpected(std::string(kKeyringKeyMissingOnLoad));
      case shell::ProtectionError::Kind::Foreign:
      case shell::ProtectionError::Kind::Refused: return std::unexpected(std::string(kKeyringForeignOnLoad));
    }
  }

  std::string text(bytes.begin(), bytes.end());
  if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (is_blank_text(text)) return std::nullopt;
  return text;
}

std::expected<void, std::string> save_identity_key(const IdentityKeyPath& path, shell::DataProtection& protection,
                                                   std::string_view secret, std::string_view public_key) {
  if (secret.size() != kKeyLength || public_key.size() != kKeyLength)
    return std::unexpected(std::string("身份密钥长度无效"));

  std::string text;
  text.reserve(2 * kKeyLength + 2);
  text.append(secret).push_back('\n');
  text.append(public_key).push_back('\n');

  auto sealed = protection.protect(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // The plain text is not needed any more.
  ::explicit_bzero(text.data(), text.size());
  if (!sealed) {
    switch (sealed.error().kind) {
      case shell::ProtectionError::Kind::TimedOut: return std::unexpected(std::string(kKeyringTimedOutOnSave));
      case shell::ProtectionError::Kind::Locked: return std::unexpected(std::string(kKeyringLockedOnSave));
      default: return std::unexpected(std::string(kKeyringUnavailable));
    }
  }

  // A save that fails part-way (a full disk) leaves no half-written file behind.
  auto written = write_new_file_beside(path.path, *sealed);
  if (!written) return std::unexpected(written.error());
  const std::filesystem::path& temporary = *written;
  if (::rename(temporary.c_str(), path.path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(errno_text(error));
  }
  return {};
}

}  // namespace vemora
