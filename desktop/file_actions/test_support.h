#pragma once
// Helpers for the tests of the file and clipboard commands: a private folder,
// whole-file reads and writes, calls through the command registry and a stored
// download.
#include <unistd.h>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command.h"
#include "bridge/command_registry.h"
#include "shell/bridge.h"

namespace vemora::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vemora-files-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// The permission bits of `p` (the link itself is not followed).
inline unsigned mode_of(const std::filesystem::path& p) {
  return static_cast<unsigned>(std::filesystem::symlink_status(p).permissions() & std::filesystem::perms::mask);
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
inline std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Starts a command with a JSON argument object on this thread; its answer
// lands in the slot (at once for a synchronous one, when the body replies
// for a deferred one).
inline std::shared_ptr<std::optional<CommandResult>> start_json(const CommandRegistry& registry,
                                                                shell::Application& app, const std::string& name,
                                                                const Json& args) {
  shell::Call call;
  call.window_label = "main";
  call.name = name;
  const std::string text = args.dump();
  call.payload.bytes.assign(text.begin(), text.end());
  auto in = std::make_shared<Invocation>(app, std::move(call));
  auto slot = std::make_shared<std::optional<CommandResult>>();
  const CommandDeclaration* command = registry.find(name);
  if (command->run == RunOn::Deferred)
    command->deferred(in, [slot](CommandResult r) { *slot = std::move(r); });
  else
    *slot = command->sync(*in);
  return slot;
}

// Runs a command with a JSON argument object; a deferred one must have
// answered by the time its body returns (as it does against the fakes).
inline CommandResult call_json(const CommandRegistry& registry, shell::Application& app, const std::string& name,
                               const Json& args) {
  auto slot = start_json(registry, app, name, args);
  if (!*slot) return std::unexpected(std::string("<no answer yet>"));
  return std::move(**slot);
}

// Runs a synchronous command with a raw body and headers.
inline CommandResult call_raw(const CommandRegistry& registry, shell::Application& app, const std::string& name,
                              const std::string& body, shell::Headers headers, bool raw = true) {
  shell::Call call;
  call.window_label = "main";
  call.name = name;
  call.payload.raw = raw;
  call.payload.bytes.assign(body.begin(), body.end());
  call.headers = std::move(headers);
  Invocation in(app, std::move(call));
  return registry.find(name)->sync(in);
}

// Every byte of `name` percent-encoded, as the page's header carries it.
inline std::string percent_encoded(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Stores `body` as the download `name` of user `user`'s file `file`, through
// the store_downloaded_file command as the page sends it.
inline CommandResult store_download(const CommandRegistry& registry, shell::Application& app, const std::string& user,
                                    const std::string& file, const std::string& name, const std::string& body) {
  return call_raw(registry, app, "store_downloaded_file", body,
                  {{"x-vemora-user", user}, {"x-vemora-file", file}, {"x-vemora-filename", name}});
}

// Names this file system holds that the rules of others refuse: reserved
// characters, a trailing dot or blank, a device name.
inline std::vector<std::string> names_other_systems_refuse() {
  return {"notes: final?.txt", "Screenshot 2025-01-01 10:30:00.png",
          "<a|b> \"c\" *.txt", "back\\slash.txt",
          "ends with a dot.",  "ends with a blank ",
          "con.txt",           "报告：终稿?.pdf"};
}

// Names about the longest one folder entry takes (255 bytes), each with the
// name its file is written under on disk.
struct LongName {
  std::string name, on_disk;
};
inline std::vector<LongName> long_names() {
  std::string chinese;
  for (int i = 0; i < 90; ++i) chinese += "报";
  return {
      {std::string(251, 'a') + ".txt", std::string(251, 'a') + ".txt"},
      {std::string(252, 'b') + ".txt", std::string(251, 'b') + ".txt"},
      {chinese + ".pdf", chinese.substr(0, 83 * 3) + ".pdf"},
  };
}

}  // namespace vemora::testing
