#pragma once
// The commands of the host's peer connections, declared once each (name,
// callers, binding, thread), and the window hook that ends a page's peers.
#include "bridge/command_registry.h"
#include "shell/application.h"

namespace vemora {

void register_lan_commands(CommandRegistry& registry);

// Closes the peers of a page that has ended (PageGone) or of a window that is
// gone (Destroyed); other events are not its business.
void on_lan_window_event(shell::Application& app, shell::Window& window, const shell::WindowEvent& event);

}  // namespace vemora
