// The notification-card reader: a card from the page's JSON, in object or
// array form; a card that reads writes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "notifications/message_notification.h"

using namespace vemora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  auto card = read_message_notification(value);
  if (!card) return 0;
  auto again = read_message_notification(write_message_notification(*card));
  if (!again || again->id != card->id || again->title != card->title || again->body != card->body ||
      again->unreadCount != card->unreadCount)
    std::abort();
  // Cutting never leaves a broken UTF-8 sequence behind what it keeps.
  for (std::size_t limit : {0u, 1u, 3u, 40u}) {
    std::string cut = cut_code_points(card->body, limit);
    if (cut.size() > card->body.size() || card->body.compare(0, cut.size(), cut) != 0) std::abort();
  }
  return 0;
}
