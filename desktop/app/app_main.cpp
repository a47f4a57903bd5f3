// The program: the application context built on a thread of its own, then the
// application run on the main thread until it exits.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "app/startup.h"
#include "shell/runner.h"
#include "shell/icon_decode.h"

int app_main() {
  using namespace vemora;
  std::optional<AppContext> context;
  std::string failure;
  std::function<void()> build = [&] {
    try {
      context = build_app_context(packed_web_assets(), shell::decode_icon);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  };
  std::string thread_error;
  if (!run_on_large_stack(build, thread_error)) {
    std::fprintf(stderr, "failed to create a thread with an 8 MiB stack to build the application context: %s\n",
                 thread_error.c_str());
    return shell::kStartupFailureExitCode;
  }
  if (!context) {
    std::fprintf(stderr, "failed to build the application context: %s\n", failure.c_str());
    return shell::kStartupFailureExitCode;
  }
  return run_vemora(std::move(*context));
}
