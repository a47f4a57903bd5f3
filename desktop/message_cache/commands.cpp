#include "app/register_commands.h"

namespace vemora {
void register_message_cache_commands(CommandRegistry&) {}
}  // namespace vemora
