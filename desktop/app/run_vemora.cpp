// Builds the application from the context and runs it.
#include <cstdio>
#include <memory>

#include "app/main_window.h"
#include "app/register_commands.h"
#include "app/setup.h"
#include "app/startup.h"
#include "bridge/invoke_handler.h"
#include "clipboard/attachment_handles.h"
#include "shell/core/app_runner.h"

namespace vemora {

shell::AppSpec vemora_app_spec(AppContext context) {
  // The registry is held by a shared pointer and handed to make_invoke_handler below.
  auto commands = std::make_shared<CommandRegistry>();
  register_all_commands(*commands);

  shell::AppSpec spec;
  spec.identifier = context.identifier;
  spec.asset_scheme = "vemora";
  spec.asset_host = "app";
  // The lambda keeps its own copy of the context's asset server handle, so asset requests still
  // reach the server after `context` ends.
  spec.assets = [server = context.assets](std::string_view path, std::string_view origin) {
    return server->serve(path, origin);
  };
  spec.windows = context.windows;
  spec.permissions = context.permissions;
  spec.default_icon = context.default_icon;
  spec.on_second_instance = on_second_instance;
  // Attachment handles are the only state managed here; setup_app adds the rest.
  spec.manage_state = [](shell::StateRegistry& state) { state.manage(std::make_shared<AttachmentHandles>()); };
  spec.setup = setup_app;
  spec.dispatcher = make_invoke_handler(commands);
  spec.on_window_event = on_main_window_event;
  return spec;
}

int run_vemora(AppContext context) { return run_vemora_spec(vemora_app_spec(std::move(context))); }

int run_vemora_spec(shell::AppSpec spec) {
  auto result = shell::run_application(std::move(spec));
  // A run that could not start writes the prefix and its error to stderr and returns the startup
  // failure code. Otherwise the program's own exit code is returned.
  if (!result) {
    std::fprintf(stderr, "%s%s\n", kRunFailurePrefix, result.error().c_str());
    return shell::kStartupFailureExitCode;
  }
  return *result;
}

}  // namespace vemora
