#include "app/register_commands.h"

namespace vemora {
void register_identity_commands(CommandRegistry&) {}
}  // namespace vemora
