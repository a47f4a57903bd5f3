#pragma once
// The temporary folder of the web view's processes. WebKit stages what a page
// writes into its private file system (each writable stream) in a file of
// the temporary folder, copies it onto the stored file when the stream closes
// and leaves the staged copy behind. Those bytes are the user's: they are
// kept in a folder of the application's own, next to the stored files (so a
// reception is bounded by that disk, not by a small /tmp), and every staged
// file that no process holds open any more is removed: when it is closed, at
// start-up and at exit.
#include <gio/gio.h>

#include <filesystem>

#include "base/glib_handles.h"
#include "shell/result.h"

namespace shell::gtk {

// The folder inside the application's data folder.
std::filesystem::path web_temp_folder_of(const std::filesystem::path& data_folder);

// Removes each regular file directly in `folder` that no process has open
// (checked with a write lease, which the kernel grants only then); with
// `keep_empty`, an empty file is kept too (a stream's file is made empty and
// opened a moment later). Links and folders are left alone.
struct Sweep {
  int removed = 0;
  int kept = 0;  // files still open somewhere (or empty ones kept)
};
Sweep remove_unused_files(const std::filesystem::path& folder, bool keep_empty);

// Makes `folder` (the user's alone), removes what an earlier run left there,
// and makes it the temporary folder of every process started from here on
// (TMPDIR): the web view's processes start later.
Status use_web_temp_folder(const std::filesystem::path& folder);

// Removes a staged file once nobody holds it open any more, while this
// object lives: WebKit copies a closed stream's file onto the stored one
// after its writer closed it, so the folder is looked at again every second
// while something in it is still open.
class WebTempFolderWatch {
 public:
  explicit WebTempFolderWatch(const std::filesystem::path& folder);
  ~WebTempFolderWatch();
  WebTempFolderWatch(const WebTempFolderWatch&) = delete;
  WebTempFolderWatch& operator=(const WebTempFolderWatch&) = delete;

  bool watching() const { return bool(monitor_); }

 private:
  static void on_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data);
  static gboolean on_tick(gpointer data);
  void sweep();

  std::filesystem::path folder_;
  glib::Ref<GFileMonitor> monitor_;
  guint tick_ = 0;
};

}  // namespace shell::gtk
