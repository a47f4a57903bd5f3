#pragma once
// Per-user protection of small secrets: data protected by one user can only be
// unprotected by the same user.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "shell/result.h"

namespace shell {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) = 0;
  virtual Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> sealed) = 0;
};

std::unique_ptr<DataProtection> make_system_data_protection();

}  // namespace shell
