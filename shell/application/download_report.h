#pragma once
// How each download of a web context ended, for the page that started it:
// stored (and where) or not (and why). The destination itself is decided in
// download_destination.h.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell::gtk {

struct DownloadEnd {
  std::string url;  // what the page handed over (a blob: address)
  bool ok = false;
  std::string name;   // the stored file's name in its folder (ok)
  std::string error;  // why nothing was stored (not ok)
};

// Calls `ended` once for every download of `context` as it ends; `ended`
// lives as long as the context.
void report_download_ends(WebKitWebContext* context, const std::function<void(const DownloadEnd&)>* ended);

}  // namespace shell::gtk
