#pragma once
// The popup's card list, held as managed state behind one mutex.
#include <cstdint>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "notifications/message_notification.h"

namespace vemora {

struct NotificationCards {
  std::string session_id;                      // current notification session; empty: none
  std::vector<MessageNotification> displayed;  // shown: at most 3, one per conversation
  std::vector<MessageNotification> pending;    // held back while hovered: at most 3, one per conversation
  std::uint64_t next_sequence = 0;             // raised for every accepted card, never reset
  bool hovered = false;                        // pointer or keyboard focus rests on the stack
  bool hide_content = false;                   // bodies sent out are replaced by a count text
};

// The lock is taken only for list work, never across window or event calls.
class NotificationState : public Guarded<NotificationCards> {};

}  // namespace vemora
