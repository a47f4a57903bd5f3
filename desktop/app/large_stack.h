#pragma once
// Running one job on a thread with a stack of a known, large size.
#include <cstddef>
#include <functional>
#include <string>

namespace vemora {

// The application context is built on a thread with this stack: the builder's
// stack use must not depend on the stack the process happened to start with
// (`ulimit -s`, a platform's default). 8 MiB is the main thread's usual size.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `build` on a new thread with an 8 MiB stack and waits for it. False
// (with the reason in `error`) when no such thread could be made.
bool run_on_large_stack(const std::function<void()>& build, std::string& error);

}  // namespace vemora
