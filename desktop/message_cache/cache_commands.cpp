/*
 * Runs the two message-cache commands through cache.with, which hands its callback a database
 * connection. Each answer unwraps two layers of failure: first the error from with itself, then
 * the database operation's own error, whose message becomes the command's error text.
 */
#include "message_cache/cache_commands.h"

#include "message_cache/database.h"
#include "message_cache/json.h"

namespace vemora {

CommandResult cache_messages(MessageCache& cache, const std::vector<core::CachedMessage>& messages) {
  auto written =
      cache.with([&](core::Connection& connection) { return core::upsert_cached_messages(connection, messages); });
  if (!written) return std::unexpected(written.error());
  if (!*written) return std::unexpected(written->error().message);
  return Answer::null();
}

CommandResult cached_messages(MessageCache& cache, const std::string& conversation_id) {
  auto rows = cache.with(
      [&](core::Connection& connection) { return core::select_cached_messages(connection, conversation_id, 0); });
  if (!rows) return std::unexpected(rows.error());
  if (!*rows) return std::unexpected(rows->error().message);
  return Answer::of(Json(core::write_cached_message_list(**rows)));
}

}  // namespace vemora
