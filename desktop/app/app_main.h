#pragma once
// The program's start: called by main, returns the process's exit code.
#include <memory>

#include "bridge/command_registry.h"
#include "context/app_context.h"
#include "shell/runner.h"

namespace vemora {

// Builds the application context on a thread of its own, then builds the
// application from it and runs its event loop on this (the main) thread until
// the program ends. 0 after a normal exit; 101 after a start-up failure,
// reported on standard error.
int app_main();

// The second half of app_main: builds the application from `context` with the
// dispatcher over `commands` and runs it until it exits (same exit codes).
int run_app(AppContext context, std::shared_ptr<const CommandRegistry> commands);

// The description run_app runs: windows, commands, managed state, the setup
// hook and the event handlers (host tests add a hook of their own to it).
shell::AppSpec app_spec(AppContext context, std::shared_ptr<const CommandRegistry> commands);

// The part of app_spec that comes from the context alone: the shell's
// description, identifier, assets, windows, permissions and icon, with no
// commands, state or hooks (for host tests that bring their own).
shell::AppSpec context_spec(const AppContext& context);

// Runs an application built from `spec`, reporting a failure to build or run
// it the way the program does; returns the exit code.
int run_spec(shell::AppSpec spec);

}  // namespace vemora
