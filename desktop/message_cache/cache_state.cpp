// Placeholder: the message cache is being built.
#include "message_cache/cache_state.h"

namespace vemora {
shell::Status open_and_register_message_cache(shell::Application&, const std::filesystem::path&) { return {}; }
}  // namespace vemora
