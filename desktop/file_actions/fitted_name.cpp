#include "file_actions/fitted_name.h"

#include "file_actions/file_name_rule.h"
#include "file_actions/text_rules.h"

namespace vemora {

std::string fitted_file_name(std::string_view name) {
  const std::string text = lossy_utf8(name);
  if (validate_file_name(text)) return text;
  // Every character the rule refuses is ASCII ('/', C0 controls, DEL) or a C1
  // control, which UTF-8 writes as 0xC2 0x80..0x9F.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 32 || byte == 127 || text[i] == '/') {
      out += '_';
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '_';
      ++i;
    } else {
      out += text[i];
    }
  }
  // What is still refused is a name of dots only (or nothing).
  return validate_file_name(out) ? out : std::string();
}

}  // namespace vemora
