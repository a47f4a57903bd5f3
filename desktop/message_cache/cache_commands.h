#pragma once
// The bodies of the two message-cache commands.
#include <string>
#include <vector>

#include "bridge/command.h"
#include "message_cache/cache_state.h"
#include "message_cache/cached_message.h"

namespace vemora {

// Writes `messages` in order. The first record that fails stops the batch:
// the records before it stay, the later ones are not written, and the answer
// is that record's database error. Answers null otherwise.
CommandResult cache_messages(MessageCache& cache, const std::vector<core::CachedMessage>& messages);

// The conversation's messages with a seq above 0, in seq order, as an array.
CommandResult cached_messages(MessageCache& cache, const std::string& conversation_id);

}  // namespace vemora
