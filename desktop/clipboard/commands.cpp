#include "app/register_commands.h"

namespace vemora {
void register_clipboard_commands(CommandRegistry&) {}
}  // namespace vemora
