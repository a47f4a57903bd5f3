#include "application/web_temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "application/private_folder.h"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

// Removes `name` in the folder `dir` when it is a regular file nobody holds
// open. The lease is held across the removal, so no process opens it between
// the check and the unlink (an open meanwhile waits for the lease to go).
bool remove_if_unused(int dir, const char* name, bool keep_empty) {
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool removed = false;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(keep_empty && st.st_size == 0) &&
      fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    removed = unlinkat(dir, name, 0) == 0;
    (void)fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  close(fd);
  return removed;
}

}  // namespace

fs::path web_temp_folder_of(const fs::path& data_folder) { return data_folder / "webview-tmp"; }

Sweep remove_unused_files(const fs::path& folder, bool keep_empty) {
  Sweep sweep;
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return sweep;
  DIR* listing = fdopendir(dup(dir));
  if (!listing) {
    close(dir);
    return sweep;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (remove_if_unused(dir, entry->d_name, keep_empty))
      ++sweep.removed;
    else
      ++sweep.kept;
  }
  closedir(listing);
  close(dir);
  return sweep;
}

Status use_web_temp_folder(const fs::path& folder) {
  if (auto made = make_private_folder(folder); !made) return made;
  // What is still open belongs to a running instance (a second one starting
  // up); the rest was left by a run that ended before it could remove it.
  remove_unused_files(folder, false);
  if (!g_setenv("TMPDIR", folder.c_str(), TRUE)) return fail("TMPDIR cannot be set");
  return {};
}

WebTempFolderWatch::WebTempFolderWatch(const fs::path& folder) : folder_(folder) {
  glib::Ref<GFile> dir = glib::Ref<GFile>::adopt(g_file_new_for_path(folder.c_str()));
  GError* error = nullptr;
  monitor_ = glib::Ref<GFileMonitor>::adopt(g_file_monitor_directory(dir.get(), G_FILE_MONITOR_NONE, nullptr, &error));
  if (!monitor_) {
    std::fprintf(stderr, "the folder %s cannot be watched: %s\n", folder.c_str(), error ? error->message : "");
    g_clear_error(&error);
    return;
  }
  g_signal_connect(monitor_.get(), "changed", G_CALLBACK(on_changed), this);
}

WebTempFolderWatch::~WebTempFolderWatch() {
  if (tick_) g_source_remove(tick_);
  if (monitor_) {
    g_signal_handlers_disconnect_by_data(monitor_.get(), this);
    g_file_monitor_cancel(monitor_.get());
  }
  // At exit the web view's processes are gone or going: what they closed goes now.
  remove_unused_files(folder_, false);
}

void WebTempFolderWatch::on_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
  // A file was made, or a writer closed one (inotify's close-after-write).
  if (event != G_FILE_MONITOR_EVENT_CREATED && event != G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT) return;
  static_cast<WebTempFolderWatch*>(data)->sweep();
}

gboolean WebTempFolderWatch::on_tick(gpointer data) {
  auto* self = static_cast<WebTempFolderWatch*>(data);
  self->tick_ = 0;
  self->sweep();
  return G_SOURCE_REMOVE;
}

void WebTempFolderWatch::sweep() {
  // A stream's new file is made empty before WebKit opens it to write.
  const Sweep sweep = remove_unused_files(folder_, true);
  if (sweep.kept > 0 && tick_ == 0) tick_ = g_timeout_add_seconds(1, on_tick, this);
}

}  // namespace shell::gtk
