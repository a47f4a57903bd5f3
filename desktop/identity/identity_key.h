#pragma once
// The device's identity key pair, kept in one file in the application data
// directory, and the name this computer gives itself when signing in.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/data_protection.h"

namespace vemora {

inline constexpr const char* kKeyringUnavailable = "无法访问系统密钥环，身份密钥未保存";
inline constexpr const char* kKeyringTimedOutOnSave = "系统密钥环没有及时响应，身份密钥未保存，请解锁密钥环后重试";
inline constexpr const char* kKeyringTimedOutOnLoad = "系统密钥环没有及时响应，未能读取身份密钥，请解锁密钥环后重试";
inline constexpr const char* kKeyringLockedOnLoad = "无法访问系统密钥环，未能读取身份密钥，请解锁密钥环后重试";

// Where the identity-key file lives (managed state).
struct IdentityKeyPath {
  std::filesystem::path path;
};

// The file's text (secret key, line feed, public key, line feed), null when
// there is no file or it holds only white space, or one error text. Both calls
// may wait for the keyring: they run off the main thread.
std::expected<std::optional<std::string>, std::string> load_identity_key(const IdentityKeyPath& path,
                                                                         shell::DataProtection& protection);

// Replaces the file with the protected text of the new pair. Each key must be
// exactly 43 bytes; nothing is written otherwise.
std::expected<void, std::string> save_identity_key(const IdentityKeyPath& path, shell::DataProtection& protection,
                                                   std::string_view secret, std::string_view public_key);

// "Linux (<computer name>)", the name taken from the environment or the system.
std::string get_device_name();

// The naming rule itself: each source is used when present and valid UTF-8.
std::string device_name_from(const char* computername, const char* hostname, const char* system_host_name);

}  // namespace vemora
