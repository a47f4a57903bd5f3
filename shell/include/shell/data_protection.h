#pragma once
// Per-user protection of small secrets: data protected by one user can only be
// unprotected by the same user.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace shell {

// Why protecting or unprotecting failed, so the caller can tell the user more
// than "it did not work".
struct ProtectionError {
  enum class Kind {
    NotProtected,  // unprotect: the data is not in the protected form at all
    TimedOut,      // the keyring did not answer in time (e.g. an unlock prompt nobody answered)
    Unavailable,   // the keyring could not be reached or used
    Locked,        // the key is in a keyring that is locked (its unlock prompt dismissed)
    KeyMissing,    // unprotect: the keyring holds no key of ours (deleted, or a keyring made anew)
    Foreign,       // unprotect: sealed under a key this keyring does not hold (another keyring or user)
    Refused,       // the key in the keyring or the data is damaged
  };
  Kind kind;
  std::string message;  // the system's own description, for diagnostics
};

template <class T>
using ProtectionResult = std::expected<T, ProtectionError>;

// The calls may block (a keyring round trip, a prompt): callers keep them off
// the main thread. Implementations may be called from any thread.
class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual ProtectionResult<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) = 0;
  virtual ProtectionResult<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> sealed) = 0;
};

// The keyring item that holds the user's key. Failures carry a kind, and the
// caller words them for its users.
struct DataProtectionOptions {
  std::string schema;       // the Secret Service schema name
  std::string application;  // the item's attributes
  std::string purpose;
  std::string label;  // the item's label, as keyring tools show it
  // How long one keyring call may take before it is given up.
  std::chrono::milliseconds timeout{15000};
};

// The desktop's Secret Service: a random key of this user, kept in the
// keyring, seals the data.
std::unique_ptr<DataProtection> make_system_data_protection(DataProtectionOptions options);

}  // namespace shell
