/*
 * Holds declared commands in a vector, in declaration order, and rejects bad declarations when
 * they are made. Lookups and the window-to-command permission table are answered from that vector.
 */
#include "bridge/command_registry.h"

#include <algorithm>
#include <stdexcept>

namespace vemora {

void CommandRegistry::declare(CommandDeclaration declaration) {
  const std::string& name = declaration.name;
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName)
    throw std::logic_error("command name `" + name + "` is outside 14 to 34 bytes and would never be found");
  if (std::any_of(commands_.begin(), commands_.end(), [&](const auto& c) { return c.name == name; }))
    throw std::logic_error("command `" + name + "` is declared twice");
  // Which body must be set depends on the run kind: Deferred needs the asynchronous body, while
  // MainThread and Worker need the synchronous one.
  const bool has_body = declaration.run == RunOn::Deferred ? bool(declaration.deferred) : bool(declaration.sync);
  if (!has_body) throw std::logic_error("command `" + name + "` has no body");
  commands_.push_back(std::move(declaration));
}

const CommandDeclaration* CommandRegistry::find(std::string_view name) const {
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  auto it = std::find_if(commands_.begin(), commands_.end(), [&](const auto& c) { return c.name == name; });
  return it == commands_.end() ? nullptr : &*it;
}

shell::PermissionTable CommandRegistry::grants() const {
  shell::PermissionTable table;
  for (const auto& command : commands_)
    for (const auto& label : command.callers) table[label].push_back(command.name);
  return table;
}

}  // namespace vemora
