#pragma once
// Every command of the program, composed from the areas that declare them.
#include "bridge/command_registry.h"

namespace vemora {

CommandRegistry application_commands();

}  // namespace vemora
