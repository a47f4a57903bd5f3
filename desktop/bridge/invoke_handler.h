#pragma once
// The dispatcher the shell hands every granted call that is not one of its own
// commands.
#include <memory>

#include "bridge/command.h"
#include "shell/bridge.h"

namespace vemora {

// Takes the call and answers it when its name is a command of the table with
// a registered body; returns false (the call unanswered) otherwise, and the
// shell answers its not-found refusal.
//
// Synchronous bodies run on the calling thread (the shell's main thread) to
// their end. An asynchronous body is started on a worker thread and answers
// when it completes; invoke_handler returns at once.
bool invoke_handler(const CommandRegistry& registry, shell::Application& app, shell::Call& call,
                    shell::Responder responder);

// The shell::Dispatcher over `registry`, which it keeps alive.
shell::Dispatcher make_invoke_handler(std::shared_ptr<const CommandRegistry> registry);

// A body's result as the page receives it.
shell::Response to_response(CommandResult result);

}  // namespace vemora
