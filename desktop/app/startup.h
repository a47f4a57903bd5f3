#pragma once
// Start-up: the application context on a thread of its own, then the
// application built from it and run on the main thread.
#include <functional>

#include "context/app_context.h"
#include "shell/core/app_runner.h"

namespace vemora {

// The text after which the program ends when the application cannot be built
// or run.
inline constexpr const char* kRunFailurePrefix = "failed to run Vemora: ";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `build` on a new thread with an 8 MiB stack and waits for it. False
// (with the reason in `error`) when no such thread could be made.
bool run_on_large_stack(const std::function<void()>& build, std::string& error);

// The description of the program's application: its windows, commands,
// managed state, setup hook and event handlers (host tests run it with a hook
// of their own after the setup).
shell::AppSpec vemora_app_spec(AppContext context);

// Builds the application from `context` and runs it until it exits; returns
// the process exit code (0 normal, 101 on a start-up failure, reported on
// standard error).
int run_vemora(AppContext context);

// Runs an application built from `spec`, reporting a failure to build or run
// it the way the program does; returns the exit code.
int run_vemora_spec(shell::AppSpec spec);

}  // namespace vemora
