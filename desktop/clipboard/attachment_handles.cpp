/*
 * Issues attachment handle numbers from one process-wide atomic counter starting at 1.
 */
#include "clipboard/attachment_handles.h"

namespace vemora {

std::uint64_t next_attachment_handle() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vemora
