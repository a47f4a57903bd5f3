#pragma once
// The labels of the program's two windows: the permission table grants
// commands to them, and the host looks the windows up by them.
#include <string_view>

namespace vemora {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPopupWindow = "message-notifications";

}  // namespace vemora
