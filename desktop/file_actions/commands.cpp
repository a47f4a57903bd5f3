#include "app/register_commands.h"

namespace vemora {
void register_file_action_commands(CommandRegistry&) {}
}  // namespace vemora
