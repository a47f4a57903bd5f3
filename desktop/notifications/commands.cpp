#include "app/register_commands.h"

namespace vemora {
void register_notification_commands(CommandRegistry&) {}
}  // namespace vemora
