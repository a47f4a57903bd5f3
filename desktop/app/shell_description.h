#pragma once
// What this application tells the generic shell at start-up: its schemes, the
// bridge's names, the web views' policies and its keyring item.
#include "shell/runner.h"

namespace vemora {

// Fills the names and policies of `spec`; the caller adds the rest.
void describe_shell(shell::AppSpec& spec);

}  // namespace vemora
