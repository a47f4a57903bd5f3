#include "app/register_commands.h"
#include "bridge/binding.h"
#include "message_cache/cache_commands.h"

namespace vemora {

void register_message_cache_commands(CommandRegistry& registry) {
  registry.add("cache_messages",
               bind_command(cache_messages, arg::state<MessageCache>("cache"), bind_cached_message_list));
  registry.add("cached_messages",
               bind_command(cached_messages, arg::state<MessageCache>("cache"), arg::text("conversationId")));
}

}  // namespace vemora
