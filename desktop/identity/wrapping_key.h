#pragma once
// The key under which the page seals the secrets it recovered from the user's
// other devices. The page keeps that key only in the form protected here, with
// the same per-user protection as the identity-key file, so the web view's
// storage alone (a backup of it, a copy read by another account) opens nothing.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/data_protection.h"

namespace vemora {

inline constexpr const char* kWrappingKeyLengthInvalid = "密钥长度无效";
inline constexpr const char* kWrappingKeyNotSaved = "无法访问系统密钥环，已恢复的密钥未保存";
inline constexpr const char* kWrappingKeyTimedOutOnSave =
    "系统密钥环没有及时响应，已恢复的密钥未保存，请解锁密钥环后重试";
inline constexpr const char* kWrappingKeyUnreadable = "无法访问系统密钥环，未能读取已恢复的密钥";
inline constexpr const char* kWrappingKeyLockedOnLoad = "无法访问系统密钥环，未能读取已恢复的密钥，请解锁密钥环后重试";
inline constexpr const char* kWrappingKeyLockedOnSave = "系统密钥环已锁定，已恢复的密钥未保存，请解锁密钥环后重试";
inline constexpr const char* kWrappingKeyServiceMissingOnLoad =
    "未找到系统密钥环服务，未能读取已恢复的密钥，请启动系统密钥环（如 GNOME 密钥环）后重试";
inline constexpr const char* kWrappingKeyTimedOutOnLoad =
    "系统密钥环没有及时响应，未能读取已恢复的密钥，请解锁密钥环后重试";

// The key's text (43 characters: base64url of 32 bytes; only the length is
// checked, the host does no cryptography with it) protected for this user.
std::expected<std::vector<std::uint8_t>, std::string> protect_wrapping_key(shell::DataProtection& protection,
                                                                           std::string_view key);

// The key's text again. nullopt: the data is not a key this user protected
// (protected under another keyring or account, damaged, or something else
// altogether) and never will open here. A keyring that cannot be reached or
// does not answer in time is an error instead: the key may well be ours.
std::expected<std::optional<std::string>, std::string> unprotect_wrapping_key(shell::DataProtection& protection,
                                                                              std::span<const std::uint8_t> sealed);

}  // namespace vemora
