#pragma once
// Per-user data protection on the desktop's Secret Service: a random key of
// this user, kept in the keyring, seals data with XChaCha20-Poly1305.
//
// Sealed data: magic "\xFFVDP", version 1, a 24-byte random nonce, then the
// ciphertext with its 16-byte tag. The header is authenticated too. The first
// byte makes sealed data never valid UTF-8 text.
#include <chrono>
#include <memory>
#include <string>

#include "shell/data_protection.h"

namespace shell {

struct SecretServiceProtectionOptions {
  // Attributes of the keyring item that holds the key.
  std::string application = "com.vemora.desktop";
  std::string purpose = "data-protection";
  std::string label = "Vemora desktop data protection key";
  // How long one keyring call may take before it is given up.
  std::chrono::milliseconds timeout{15000};
};

std::unique_ptr<DataProtection> make_secret_service_protection(SecretServiceProtectionOptions options);

}  // namespace shell
