// The start-up path, in order: the commands, the application context on a
// thread of its own, then the application built from both and run on the main
// thread until it exits.
#include "app/app_main.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/large_stack.h"
#include "app/main_window.h"
#include "app/setup.h"
#include "app/shell_description.h"
#include "bridge/invoke_handler.h"
#include "bridge/workers.h"
#include "clipboard/attachment_handles.h"
#include "common/window_labels.h"
#include "common/window_theme.h"
#include "context/app_context.h"
#include "lan/commands.h"
#include "shell/icon_decode.h"
#include "shell/runner.h"

namespace vemora {
namespace {

constexpr const char* kRunFailurePrefix = "failed to run Vemora: ";

}  // namespace

shell::AppSpec context_spec(const AppContext& context) {
  shell::AppSpec spec;
  describe_shell(spec);
  spec.identifier = context.identifier;
  spec.assets = [server = context.assets](std::string_view path, std::string_view origin) {
    return server->serve(path, origin);
  };
  spec.windows = context.windows;
  spec.permissions = context.permissions;
  spec.default_icon = context.default_icon;
  return spec;
}

shell::AppSpec app_spec(AppContext context, std::shared_ptr<const CommandRegistry> commands) {
  shell::AppSpec spec = context_spec(context);
  spec.on_second_instance = on_second_instance;
  spec.manage_state = [](shell::StateRegistry& state) {
    state.manage(std::make_shared<AttachmentHandles>());
    state.manage(std::make_shared<Workers>());
  };
  spec.prepare_windows = [](shell::Application& app, std::vector<shell::WindowAttributes>& windows) {
    auto dir = app.app_data_dir();
    if (!dir) return;
    auto background = stored_window_background(*dir / kWindowThemeFile);
    if (!background) return;
    for (auto& window : windows) {
      if (window.label == kMainWindow && !window.transparent) window.background = background;
    }
  };
  spec.setup = setup_app;
  spec.dispatcher = make_invoke_handler(std::move(commands));
  spec.on_window_event = [](shell::Application& app, shell::Window& window, const shell::WindowEvent& event) {
    // First: a destroyed main window ends the program.
    on_lan_window_event(app, window, event);
    on_main_window_event(app, window, event);
  };
  return spec;
}

int run_spec(shell::AppSpec spec) {
  auto result = shell::run_application(std::move(spec));
  if (!result) {
    std::fprintf(stderr, "%s%s\n", kRunFailurePrefix, result.error().c_str());
    return shell::kStartupFailureExitCode;
  }
  return *result;
}

int run_app(AppContext context, std::shared_ptr<const CommandRegistry> commands) {
  return run_spec(app_spec(std::move(context), std::move(commands)));
}

int app_main() {
  // The one declaration of every command: the dispatcher's table and the
  // permission table are both made from it.
  auto commands = std::make_shared<const CommandRegistry>(application_commands());

  // The context is built as one value: the packed client's tables, the policy
  // and the decoded icon pass through the builder's stack. A thread of its own
  // with a stack of a fixed 8 MiB keeps that from depending on how small a
  // stack the process was started with (`ulimit -s`) or a platform's default.
  std::optional<AppContext> context;
  std::string failure;
  const shell::PermissionTable grants = commands->grants();
  std::function<void()> build = [&] {
    try {
      context = build_app_context(packed_web_assets(), shell::decode_icon, grants);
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
  return run_app(std::move(*context), std::move(commands));
}

}  // namespace vemora
