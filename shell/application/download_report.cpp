/*
 * Reports how each download of a WebKit web context ended. Handlers are chained: the context's
 * download-started signal hooks each new download's failed and finished signals. on_failed stores
 * the error text on the download object under a private key. on_finished reads that text back,
 * together with the destination, and builds one DownloadEnd for the caller's function. That
 * function is passed by pointer, unowned, to every download, so it must outlive them.
 */
#include "application/download_report.h"

#include <filesystem>

namespace shell::gtk {
namespace {

constexpr const char* kFailure = "shell-download-failure";

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  // The copy is freed with the download, by g_free; a missing or empty message falls back to a
  // generic text.
  g_object_set_data_full(G_OBJECT(download), kFailure,
                         g_strdup(error && error->message && *error->message ? error->message : "download failed"),
                         g_free);
}

// "finished" follows "failed" too: it is the one end of every download.
void on_finished(WebKitDownload* download, gpointer data) {
  const auto* ended = static_cast<const std::function<void(const DownloadEnd&)>*>(data);
  DownloadEnd end;
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    const char* uri = webkit_uri_request_get_uri(request);
    end.url = uri ? uri : "";
  }
  const char* failure = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kFailure));
  const char* destination = webkit_download_get_destination(download);
  // Success needs both no stored failure and a non-empty destination; a destination of
  // "/tmp/a.pdf" yields the name "a.pdf".
  end.ok = !failure && destination && *destination;
  if (end.ok)
    end.name = std::filesystem::path(destination).filename().string();
  else
    end.error = failure ? failure : "the download has no destination";
  (*ended)(end);
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer ended) {
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), ended);
}

}  // namespace

void report_download_ends(WebKitWebContext* context, const std::function<void(const DownloadEnd&)>* ended) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_started),
                   const_cast<std::function<void(const DownloadEnd&)>*>(ended));
}

}  // namespace shell::gtk
