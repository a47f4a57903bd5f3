#pragma once
#include "shell/application.h"

namespace vemora {
// Registers the notification state and builds the popup window, hidden.
shell::Status create_notification_window(shell::Application& app);
}  // namespace vemora
