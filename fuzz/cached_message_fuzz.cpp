// The cached-message reader: the page's JSON for cache_messages, read as a
// list, each record stored in an in-memory cache and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "message_cache/database.h"
#include "message_cache/json.h"

using namespace vemora::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto ordered = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  auto plain = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (ordered.is_discarded()) return 0;
  auto list = read_cached_message_list(ordered);
  // Both JSON types read alike.
  auto same = read_cached_message_list(plain);
  if (list.has_value() != same.has_value() || (list && *list != *same)) std::abort();
  if (!list) return 0;
  // What reads writes back to the same records.
  auto again = read_cached_message_list(write_cached_message_list(*list));
  if (!again || *again != *list) std::abort();

  if (list->empty() || list->size() > 64) return 0;
  auto connection = open_message_cache(":memory:");
  if (!connection) std::abort();
  if (!upsert_cached_messages(*connection, *list)) return 0;  // a refusal is an answer, not a fault
  const CachedMessage& last = list->back();
  auto stored = select_cached_messages(*connection, last.conversation_id, INT64_MIN);
  if (!stored) std::abort();
  // Within one conversation, the last record written under its id is the one
  // read back (an id already present keeps its row and takes the new text).
  for (const CachedMessage& record : *list) {
    if (record.conversation_id != last.conversation_id) return 0;
  }
  bool found = false;
  for (const CachedMessage& row : *stored) found |= row.id == last.id && row.text == last.text;
  if (!found) std::abort();
  return 0;
}
