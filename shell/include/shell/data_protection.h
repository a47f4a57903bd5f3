#pragma once
// Per-user protection of small secrets: data protected by one user can only be
// unprotected by the same user.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/result.h"

namespace shell {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) = 0;
  virtual Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> sealed) = 0;
};

// The keyring item that holds the user's key, and the text a failed protect
// answers when the keyring cannot be used.
struct DataProtectionOptions {
  std::string schema;       // the Secret Service schema name
  std::string application;  // the item's attributes
  std::string purpose;
  std::string label;        // the item's label, as keyring tools show it
  std::string unavailable_text = "the keyring cannot be used";
  // How long one keyring call may take before it is given up.
  std::chrono::milliseconds timeout{15000};
};

// The desktop's Secret Service: a random key of this user, kept in the
// keyring, seals the data.
std::unique_ptr<DataProtection> make_system_data_protection(DataProtectionOptions options);

}  // namespace shell
