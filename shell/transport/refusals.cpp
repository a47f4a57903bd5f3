/*
 * Builds the refusal texts for a command that is not allowed in this window or that does not
 * exist.
 */
#include "transport/bridge_transport.h"

namespace shell {

std::string not_allowed_refusal(std::string_view command) {
  return "command `" + std::string(command) + "` not allowed for this window";
}

std::string not_found_refusal(std::string_view command) { return "command `" + std::string(command) + "` not found"; }

}  // namespace shell
