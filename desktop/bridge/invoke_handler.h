#pragma once
// The dispatcher the shell hands every granted call that is not one of its own
// commands.
#include <memory>

#include "bridge/command.h"
#include "bridge/command_registry.h"
#include "shell/bridge.h"

namespace vemora {

// Takes the call and answers it when its name is a declared command (by the
// registry's lookup rule); returns false (the call unanswered) otherwise, and
// the shell answers its not-found refusal.
//
// Main-thread bodies run on the calling thread (the shell's main thread) to
// their end. Worker and deferred bodies start on a thread of the managed
// Workers and answer when they complete; invoke_handler returns at once. A
// thread that cannot be started is answered as an error.
bool invoke_handler(const CommandRegistry& registry, shell::Application& app, shell::Call& call,
                    shell::Responder responder);

// The shell::Dispatcher over `registry`, which it keeps alive.
shell::Dispatcher make_invoke_handler(std::shared_ptr<const CommandRegistry> registry);

// A body's result as the page receives it.
shell::Response to_response(CommandResult result);

}  // namespace vemora
