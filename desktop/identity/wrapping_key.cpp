/*
 * Seals and opens a 43-byte wrapping key through shell::DataProtection, turning error kinds into
 * fixed texts. Saving refuses any other length before protect is called. Opening answers null for
 * states in which the data can never open and an error text for ones a retry may mend. It also
 * answers null for opened bytes that are not 43 bytes of valid UTF-8. Plain copies are wiped with
 * explicit_bzero before returning.
 */
#include "identity/wrapping_key.h"

#include <string.h>

#include "common/utf8.h"

namespace vemora {
namespace {

constexpr std::size_t kKeyLength = 43;

using Kind = shell::ProtectionError::Kind;

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> protect_wrapping_key(shell::DataProtection& protection,
                                                                           std::string_view key) {
  if (key.size() != kKeyLength) return std::unexpected(std::string(kWrappingKeyLengthInvalid));
  auto sealed = protection.protect(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  if (!sealed) {
    switch (sealed.error().kind) {
      case Kind::TimedOut: return std::unexpected(std::string(kWrappingKeyTimedOutOnSave));
      case Kind::Locked: return std::unexpected(std::string(kWrappingKeyLockedOnSave));
      // Every other kind, Unavailable included, gives the general not-saved text.
      default: return std::unexpected(std::string(kWrappingKeyNotSaved));
    }
  }
  return std::move(*sealed);
}

std::expected<std::optional<std::string>, std::string> unprotect_wrapping_key(shell::DataProtection& protection,
                                                                              std::span<const std::uint8_t> sealed) {
  auto plain = protection.unprotect(sealed);
  if (!plain) {
    switch (plain.error().kind) {
      // Never opens here: the page makes a new key, and recovering the
      // devices' backups again fills the store anew.
      case Kind::NotProtected:
      case Kind::KeyMissing:
      case Kind::Foreign:
      case Kind::Refused: return std::nullopt;
      case Kind::TimedOut: return std::unexpected(std::string(kWrappingKeyTimedOutOnLoad));
      case Kind::Locked: return std::unexpected(std::string(kWrappingKeyLockedOnLoad));
      case Kind::Unavailable: return std::unexpected(std::string(kWrappingKeyServiceMissingOnLoad));
    }
    // Reached only for a kind the switch does not list.
    return std::unexpected(std::string(kWrappingKeyUnreadable));
  }
  // Other data this user protected (the identity-key file's) is no key of the store.
  std::optional<std::string> key;
  // The identity-key text of a pair is 88 bytes, so it fails this size test and yields null.
  if (plain->size() == kKeyLength) key.emplace(plain->begin(), plain->end());
  if (key && !is_valid_utf8(*key)) {
    ::explicit_bzero(key->data(), key->size());
    key.reset();
  }
  ::explicit_bzero(plain->data(), plain->size());
  return key;
}

}  // namespace vemora
