#pragma once
// Results used across the shell: a value or one error text, never an exception.
#include <expected>
#include <string>

namespace shell {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace shell
