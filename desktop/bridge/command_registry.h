#pragma once
// The commands the pages may call. Each is declared once, in its area, with
// everything the program derives from it:
//
//   registry.declare(command("cached_file_exists", {kMainWindow}, cached_file_exists,
//                            arg::app(), arg::text("userId"), arg::text("fileId")));
//
// - the name the page calls it by;
// - which windows may call it: the permission table is made from these;
// - how each parameter binds, in binding order: the dispatcher binds with
//   these binders, and the declared parameter list is read off them, so the
//   list cannot drift from what is bound;
// - where the body runs: `command` on the main thread, `worker_command` on a
//   worker thread (a body that may block, such as a keyring call), and
//   `deferred_command` on a worker with an answer given later through its
//   reply (the save: dialog on the main thread, then a copy on a worker; the
//   reveal: the file manager's answer on the main loop).
//
// Lookup is an exact, case-sensitive match of the whole name, and a name
// shorter than 14 or longer than 34 bytes is never found: every command name
// lies in that range, and the dispatcher answers any other name as unknown.
// A new command name outside 14 to 34 bytes is therefore refused when it is
// declared, rather than silently never found.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "shell/bridge.h"

namespace vemora {

inline constexpr std::size_t kShortestCommandName = 14;
inline constexpr std::size_t kLongestCommandName = 34;

// One parameter as the dispatcher binds it.
struct ParamSpec {
  enum class Source { State, App, Caller, Json, Raw };
  Source source;
  std::string_view name;  // the JSON key for Json; the parameter's own name otherwise
  std::string_view type;  // "text", "boolean", "u64", a record type; "state", "app", "caller", "raw"
  bool operator==(const ParamSpec&) const = default;
};

enum class RunOn { MainThread, Worker, Deferred };

struct CommandDeclaration {
  std::string name;
  RunOn run = RunOn::MainThread;
  std::vector<ParamSpec> params;     // in binding order
  std::vector<std::string> callers;  // the window labels granted the command
  SyncBody sync;                     // MainThread and Worker
  AsyncBody deferred;                // Deferred
};

class CommandRegistry {
 public:
  // Adds a command. A name outside 14 to 34 bytes, a name declared twice, or
  // a declaration without its body is a programming error: std::logic_error.
  void declare(CommandDeclaration declaration);

  // The command called `name` by the lookup rule above, or nullptr.
  const CommandDeclaration* find(std::string_view name) const;
  std::span<const CommandDeclaration> all() const { return commands_; }

  // Window label -> the commands it may call, as declared.
  shell::PermissionTable grants() const;

 private:
  std::vector<CommandDeclaration> commands_;
};

}  // namespace vemora
