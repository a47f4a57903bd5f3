#pragma once
// Picture conversions for the notification-area icon.
#include <cstdint>
#include <vector>

#include "shell/tray.h"

namespace shell::tray {

// An RGBA picture as a panel's icon pixmap: ARGB32 in network byte order.
std::vector<std::uint8_t> to_argb32_network_order(const Icon& icon);

}  // namespace shell::tray
