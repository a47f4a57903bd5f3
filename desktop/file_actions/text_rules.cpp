/*
 * Accepts a header value only when every byte is a tab or printable ASCII.
 */
#include "file_actions/text_rules.h"

namespace vemora {

bool is_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

}  // namespace vemora
