#pragma once
// The commands the pages may call, with each command's parameters in binding
// order. The bodies live in their areas and are registered by name in a
// CommandRegistry; this table is what the dispatcher accepts.
#include <span>
#include <string_view>
#include <vector>

namespace vemora {

struct CommandParam {
  enum class Source { State, App, Json, Raw };
  Source source;
  std::string_view name;  // the JSON key for Json; the parameter name otherwise
  std::string_view type;  // "text", "boolean", "u64", a state or record type
};

struct CommandInfo {
  std::string_view name;
  std::vector<CommandParam> params;
  bool async = false;
};

std::span<const CommandInfo> command_table();
// Byte-exact, case-sensitive lookup; nullptr for any other name.
const CommandInfo* find_command(std::string_view name);

}  // namespace vemora
