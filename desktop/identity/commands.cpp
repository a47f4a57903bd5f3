#include "identity/commands.h"

#include <mutex>

#include "bridge/binding.h"
#include "common/window_labels.h"
#include "identity/identity_key.h"
#include "identity/wrapping_key.h"

namespace vemora {
namespace {

// The keyring may wait for an unlock prompt, so every call that protects or
// unprotects runs on a worker; one at a time, as on a single thread: a save
// never overlaps a load, and two first protections never both make a new
// protection key.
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

CommandResult protect_wrapping_key_command(shell::Application& app, const std::string& key) {
  std::lock_guard turn(identity_key_turn);
  auto sealed = protect_wrapping_key(app.data_protection(), key);
  if (!sealed) return std::unexpected(sealed.error());
  return Answer::raw(std::move(*sealed));
}

// The sealed key comes as the raw body: whatever the page sent (JSON text
// included) is only data that either opens or does not.
CommandResult unprotect_wrapping_key_command(shell::Application& app, const RawRequest& request) {
  std::lock_guard turn(identity_key_turn);
  auto key = unprotect_wrapping_key(app.data_protection(), request.bytes);
  if (!key) return std::unexpected(key.error());
  if (!*key) return Answer::null();
  return Answer::of(Json(std::move(**key)));
}

}  // namespace

void register_identity_commands(CommandRegistry& registry) {
  registry.declare(worker_command("load_identity_key", {kMainWindow}, load_identity_key_command, arg::app(),
                                  arg::state<IdentityKeyPath>("path")));
  registry.declare(worker_command("save_identity_key", {kMainWindow}, save_identity_key_command, arg::app(),
                                  arg::state<IdentityKeyPath>("path"), arg::text("secret"), arg::text("public")));
  registry.declare(worker_command("protect_wrapping_key", {kMainWindow}, protect_wrapping_key_command, arg::app(),
                                  arg::text("key")));
  registry.declare(
      worker_command("unprotect_wrapping_key", {kMainWindow}, unprotect_wrapping_key_command, arg::app(), arg::raw()));
  registry.declare(command("get_device_name", {kMainWindow}, [] { return get_device_name(); }));
}

}  // namespace vemora
