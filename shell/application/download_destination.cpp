/*
 * Places WebKit downloads in the user's download folder. apply_download_policy hooks
 * "download-started" on the context, and each started download gets a destination handler and a
 * failure handler. The destination handler makes the folder and reduces the suggested name through
 * download_base_name and the optional fit rule. It then reserves a free numbered name by creating
 * an empty file, which WebKit writes over. A failed download removes that file. The fit pointer is
 * handed to the signals as user data, so it must outlive every download of the context.
 */
#include "application/download_destination.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const auto* fit = static_cast<const std::function<std::string(std::string_view)>*>(data);
  const fs::path folder = user_download_folder();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    std::fprintf(stderr, "download: the download folder %s cannot be made\n", folder.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  // WebKit may suggest no name, and a null fit becomes an empty std::function, which download_name
  // skips.
  auto path = reserve_free_path(folder, download_name(suggested ? suggested : "", fit ? *fit : nullptr));
  if (!path) {
    std::fprintf(stderr, "download: no free name in %s\n", folder.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  // The name is ours from here on (made empty just now, so no other save
  // chooses it while this one is written): WebKit writes over that file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path->c_str());
  return TRUE;
}

// A download that ends without its file (an error, a cancel) leaves neither
// the reserved name nor a part of the file behind.
void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  const char* destination = webkit_download_get_destination(download);
  // No destination means the download failed before one was set, so there is nothing to remove.
  if (!destination || !*destination) return;
  // ENOENT means the file is already gone, which is not worth reporting.
  if (unlink(destination) != 0 && errno != ENOENT)
    std::fprintf(stderr, "download: %s could not be removed: %s\n", destination, std::strerror(errno));
  // A cancel by the user is expected and is not logged as a failure.
  if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    std::fprintf(stderr, "download: saving %s failed: %s\n", destination, error ? error->message : "no reason given");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer fit) {
  // The same fit pointer from apply_download_policy reaches every download's destination handler.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), fit);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace

std::string download_base_name(std::string_view suggested) {
  // Only the last component is kept: "../../etc/passwd" gives "passwd".
  const std::size_t slash = suggested.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  // When the name is all dots, find_first_not_of gives npos and the whole name is erased.
  name.erase(0, name.find_first_not_of('.'));
  if (name.find_first_not_of('.') == std::string::npos) name.clear();
  return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  // With n = 0 the suffix is empty, so the name is only shortened.
  return shortened_file_name(name, n == 0 ? std::string() : " (" + std::to_string(n) + ")");
}

std::optional<fs::path> reserve_free_path(const fs::path& folder, std::string_view name) {
  for (unsigned n = 0; n < 10000; ++n) {
    fs::path candidate = folder / numbered_name(name, n);
    // O_EXCL: taken when anything is there, a dangling link included.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return candidate;
    }
    // Only an existing name moves on to the next number; any other error ends the search at once.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

fs::path user_download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // An unset or empty XDG value falls back to ~/Downloads.
  if (xdg && *xdg) return xdg;
  return fs::path(g_get_home_dir()) / "Downloads";
}

std::string download_name(std::string_view suggested, const std::function<std::string(std::string_view)>& fit) {
  std::string name = download_base_name(suggested);
  // The rule's answer is cleaned again, so "x/a.txt.fitted" comes back as "a.txt.fitted", and an
  // empty answer becomes "download".
  if (!name.empty() && fit) name = download_base_name(fit(name));
  return name.empty() ? std::string("download") : name;
}

void apply_download_policy(WebKitWebContext* context, const std::function<std::string(std::string_view)>* fit) {
  // The const_cast exists only because GLib user data is non-const; the handler reads fit through
  // a const pointer.
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started),
                   const_cast<std::function<std::string(std::string_view)>*>(fit));
}

}  // namespace shell::gtk
