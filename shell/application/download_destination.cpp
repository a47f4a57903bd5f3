#include "application/download_destination.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const auto* fit = static_cast<const std::function<std::string(std::string_view)>*>(data);
  const fs::path folder = user_download_folder();
  // Never onto a file that appears between the choice and the write.
  webkit_download_set_allow_overwrite(download, FALSE);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    std::fprintf(stderr, "download: the download folder %s cannot be made\n", folder.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  auto path = free_path(folder, download_name(suggested ? suggested : "", fit ? *fit : nullptr));
  if (!path) {
    std::fprintf(stderr, "download: no free name in %s\n", folder.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, path->c_str());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer fit) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), fit);
}

}  // namespace

std::string download_base_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  name.erase(0, name.find_first_not_of('.'));
  if (name.find_first_not_of('.') == std::string::npos) name.clear();
  return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  return shortened_file_name(name, n == 0 ? std::string() : " (" + std::to_string(n) + ")");
}

std::optional<fs::path> free_path(const fs::path& folder, std::string_view name) {
  for (unsigned n = 0; n < 10000; ++n) {
    fs::path candidate = folder / numbered_name(name, n);
    struct stat st {};
    if (lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
  return std::nullopt;
}

fs::path user_download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg && *xdg) return xdg;
  return fs::path(g_get_home_dir()) / "Downloads";
}

std::string download_name(std::string_view suggested, const std::function<std::string(std::string_view)>& fit) {
  std::string name = download_base_name(suggested);
  if (!name.empty() && fit) name = download_base_name(fit(name));
  return name.empty() ? std::string("download") : name;
}

void apply_download_policy(WebKitWebContext* context, const std::function<std::string(std::string_view)>* fit) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started),
                   const_cast<std::function<std::string(std::string_view)>*>(fit));
}

}  // namespace shell::gtk
