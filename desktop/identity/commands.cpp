#include "identity/commands.h"

#include <mutex>

#include "bridge/binding.h"
#include "common/window_labels.h"
#include "identity/identity_key.h"

namespace vemora {
namespace {

// The keyring may wait for an unlock prompt, so loading and saving run on
// workers; one at a time, as on a single thread: a save never overlaps a load,
// and two saves never both make a new protection key.
std::mutex identity_key_turn;

CommandResult load_identity_key_command(shell::Application& app, const IdentityKeyPath& path) {
  std::lock_guard turn(identity_key_turn);
  auto text = load_identity_key(path, app.data_protection());
  if (!text) return std::unexpected(text.error());
  if (!*text) return Answer::null();
  return Answer::of(Json(std::move(**text)));
}

std::expected<void, std::string> save_identity_key_command(shell::Application& app, const IdentityKeyPath& path,
                                                           const std::string& secret, const std::string& public_key) {
  std::lock_guard turn(identity_key_turn);
  return save_identity_key(path, app.data_protection(), secret, public_key);
}

}  // namespace

void register_identity_commands(CommandRegistry& registry) {
  registry.declare(worker_command("load_identity_key", {kMainWindow}, load_identity_key_command, arg::app(),
                                  arg::state<IdentityKeyPath>("path")));
  registry.declare(worker_command("save_identity_key", {kMainWindow}, save_identity_key_command, arg::app(),
                                  arg::state<IdentityKeyPath>("path"), arg::text("secret"), arg::text("public")));
  registry.declare(command("get_device_name", {kMainWindow}, [] { return get_device_name(); }));
}

}  // namespace vemora
