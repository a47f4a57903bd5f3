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
inline constexpr const char* kKeyringLockedOnSave = "系统密钥环已锁定，身份密钥未保存，请解锁密钥环后重试";
// No keyring service on the session bus (none installed or running): starting
// one that holds our key lets a retry open the file.
inline constexpr const char* kKeyringServiceMissingOnLoad =
    "未找到系统密钥环服务，未能读取身份密钥，请启动系统密钥环（如 GNOME 密钥环）后重试";
// The file is sealed, but the keyring in use cannot open it, and never will:
// only the keyring that sealed it (restored from a backup, or the old login
// keyring again) can. The page knows these two texts and tries this device's
// key backup at the service before it shows them.
inline constexpr const char* kKeyringKeyMissingOnLoad =
    "系统密钥环中已没有加密身份密钥所用的密钥（密钥环已被重置或更换），本设备的身份密钥无法再读取，重试无法解决";
inline constexpr const char* kKeyringForeignOnLoad =
    "身份密钥由另一个系统密钥环加密，当前的密钥环无法读取，重试无法解决；换回原来的密钥环后才能读取";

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
