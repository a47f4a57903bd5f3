#include "message_cache/cache_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "common/private_files.h"

namespace vemora {
namespace {

// SQLite creates the database readable by everyone and gives its journal
// files the database's mode, so the file is made (empty, which SQLite takes as
// a new database) or narrowed to this user before SQLite opens it. Best
// effort: when this fails SQLite's own open reports what is wrong.
void make_database_private(const std::filesystem::path& database) {
  const int fd = ::open(database.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, kPrivateFileMode);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    (void)restrict_file(std::filesystem::path(database.native() + suffix));
  }
}

}  // namespace

shell::Status open_and_register_message_cache(shell::Application& app, const std::filesystem::path& database) {
  // The program makes this file itself; a link in its place was put there by
  // someone else, and SQLite would open (and create) whatever it names.
  struct stat st {};
  if (::lstat(database.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return shell::fail("the message cache " + database.string() + " is a symbolic link; it is not opened through it");
  make_database_private(database);
  auto connection = core::open_message_cache(database);
  if (!connection) return shell::fail(connection.error().message);
  if (!app.state().manage(std::make_shared<MessageCache>(std::move(*connection))))
    return shell::fail("the message cache is already registered");
  return {};
}

}  // namespace vemora
