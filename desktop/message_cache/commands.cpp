/*
 * Declares the two message cache commands, both callable only from the main window. cache_messages
 * reads its whole `messages` list before the handler runs. cached_messages reads one conversation
 * back by its text id.
 */
#include "message_cache/commands.h"

#include "bridge/binding.h"
#include "common/window_labels.h"
#include "message_cache/cache_commands.h"
#include "message_cache/json.h"

namespace vemora {

void register_message_cache_commands(CommandRegistry& registry) {
  registry.declare(command("cache_messages", {kMainWindow}, cache_messages, arg::state<MessageCache>("cache"),
                           arg::record("messages", "CachedMessage[]",
                                       [](const Json& value) { return core::read_cached_message_list(value); })));
  registry.declare(command("cached_messages", {kMainWindow}, cached_messages, arg::state<MessageCache>("cache"),
                           arg::text("conversationId")));
}

}  // namespace vemora
