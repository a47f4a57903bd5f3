#include "app/register_commands.h"
#include <mutex>

#include "identity/identity_key.h"

namespace vemora {

namespace {

// The keyring may wait for an unlock prompt, so loading and saving run on
// workers; one at a time, as on a single thread: a save never overlaps a load,
// and two saves never both make a new protection key.
std::mutex identity_key_turn;

}  // namespace

void register_identity_commands(CommandRegistry& registry) {
  registry.add_worker("load_identity_key", [](Invocation& call) -> CommandResult {
    std::lock_guard turn(identity_key_turn);
    auto path = call.state<IdentityKeyPath>("path");
    if (!path) return std::unexpected(path.error());
    auto text = load_identity_key(**path, call.app().data_protection());
    if (!text) return std::unexpected(text.error());
    if (!*text) return Answer::null();
    return Answer::of(Json(std::move(**text)));
  });

  registry.add_worker("save_identity_key", [](Invocation& call) -> CommandResult {
    auto path = call.state<IdentityKeyPath>("path");
    if (!path) return std::unexpected(path.error());
    auto secret = call.text("secret");
    if (!secret) return std::unexpected(secret.error());
    auto public_key = call.text("public");
    if (!public_key) return std::unexpected(public_key.error());
    std::lock_guard turn(identity_key_turn);
    auto saved = save_identity_key(**path, call.app().data_protection(), *secret, *public_key);
    if (!saved) return std::unexpected(saved.error());
    return Answer::null();
  });

  registry.add("get_device_name", [](Invocation&) -> CommandResult { return Answer::of(Json(get_device_name())); });
}

}  // namespace vemora
