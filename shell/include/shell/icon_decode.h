#pragma once
// Decodes an icon file (ICO or PNG) to RGBA pixels.
#include <cstdint>
#include <optional>
#include <span>

#include "shell/tray.h"

namespace shell {

// Picks the picture of `size` x `size` from an ICO (the next larger one, else
// the largest, scaled) or takes a PNG, and returns it as RGBA at that size.
// Nullopt when the bytes are not a readable icon.
std::optional<Icon> decode_icon(std::span<const std::uint8_t> file, std::uint32_t size);

}  // namespace shell
