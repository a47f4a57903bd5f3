// Placeholder: the popup window is being built.
#include "notifications/notification_window.h"

namespace vemora {
shell::Status create_notification_window(shell::Application&) { return {}; }
}  // namespace vemora
