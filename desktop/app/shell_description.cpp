#include "app/shell_description.h"

#include <cstdlib>
#include <string>

#include "context/app_context.h"
#include "file_actions/fitted_name.h"

namespace vemora {

void describe_shell(shell::AppSpec& spec) {
  spec.program_name = "vemora-desktop";
  // Pages load from vemora://app/ and call the host on vemora-ipc://app/
  // (web/src/host speaks the same names).
  spec.asset_scheme = std::string(kAssetScheme);
  spec.asset_host = std::string(kAssetHost);
  spec.bridge.scheme = "vemora-ipc";
  spec.bridge.answer_header = "x-vemora-answer";
  spec.bridge.page_receiver = "__vemoraHost";
  spec.bridge.focus_event = "window-focus-changed";
  spec.bridge.page_transport = "__vemoraBridge";

  spec.web_view.external_link_schemes = {"http", "https", "mailto", "tel"};
  // The microphone for voice messages; nothing else a page may ask for.
  spec.web_view.allow_microphone = true;
  // Off by default in this WebKit, needed by the client: the storage estimate
  // and the origin-private file system with writable files.
  spec.web_view.enabled_features = {"StorageAPI", "FileSystem", "AccessHandle", "FileSystemWritableStream",
                                    "StorageAPIEstimate"};
  spec.web_view.console_to_stdout = std::getenv("VEMORA_WEBVIEW_CONSOLE") != nullptr;
  // Lists, text and small transitions only: drawn by the CPU they start
  // sooner and take a third less memory than through GL.
  spec.web_view.accelerated_compositing = false;
  // A received file the user saves keeps its sender's name as far as the
  // one file-name rule allows.
  spec.web_view.download_file_name = [](std::string_view name) { return fitted_file_name(name); };
  // The direct-transfer panel says whether a saved file reached the folder.
  spec.web_view.download_ended_event = "download-ended";
  // Direct transfer stores a whole received file in the page's storage before
  // it is saved: the quota follows the disk instead of WebKit's fixed 1 GiB.
  spec.web_view.origin_storage_ratio = 1.0;
  spec.web_view.total_storage_ratio = 1.0;

  spec.data_protection.schema = "com.vemora.desktop.DataProtectionKey";
  spec.data_protection.application = "com.vemora.desktop";
  spec.data_protection.purpose = "data-protection";
  spec.data_protection.label = "Vemora desktop data protection key";
}

}  // namespace vemora
