#include "context/app_context.h"

namespace vemora {

const std::string& content_security_policy() {
  static const std::string policy =
      "default-src 'self'; "
      "script-src 'self' data:; "
      "script-src-elem 'self'; "
      "worker-src 'self'; "
      "style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: http: https:; "
      "media-src 'self' blob: http: https:; "
      "connect-src 'self' vemora-ipc: vemora-ipc://app http: https: ws: wss:";
  return policy;
}

shell::PermissionTable permission_table() {
  return {
      {"main",
       {"cache_messages", "cached_file_exists", "cached_messages", "clear_notification_session", "clipboard_files",
        "clipboard_text", "copy_file_to_clipboard", "copy_text_to_clipboard", "dismiss_conversation_notifications",
        "get_device_name", "load_identity_key", "open_downloaded_file", "read_attachment_range",
        "read_downloaded_file", "release_attachment", "reveal_downloaded_file", "save_downloaded_file",
        "save_identity_key", "set_notification_privacy", "set_notification_session", "show_message_notification",
        "store_downloaded_file",
        // window operations
        "close", "is_focused", "minimize", "start_dragging", "toggle_maximize",
        // event subscription
        "listen", "unlisten"}},
      {"message-notifications",
       {"dismiss_message_notification", "message_notifications", "open_message_notification",
        "set_notification_hovered", "listen", "unlisten"}},
  };
}

shell::WindowAttributes main_window_attributes() {
  shell::WindowAttributes w;
  w.label = "main";
  w.url = "index.html";
  w.title = "言舟 · Vemora";
  w.size = {1280, 800};
  w.min_size = shell::LogicalSize{400, 600};
  w.max_size = std::nullopt;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.visible = true;
  w.decorations = false;
  w.transparent = false;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.focused = true;
  w.focusable = true;
  w.skip_taskbar = false;
  w.shadow = true;
  w.maximized = false;
  w.fullscreen = false;
  w.center = false;
  return w;
}

AppContext build_app_context(const PackedAssets& assets, const IconDecoder& decode_icon) {
  AppContext context;
  context.identifier = kAppIdentifier;
  context.product_name = "Vemora";
  context.version = {0, 1, 0};
  context.package_name = "vemora-desktop";
  context.windows = {main_window_attributes()};
  context.csp = content_security_policy();
  context.permissions = permission_table();
  context.assets = std::make_shared<AssetServer>(assets, context.csp);

  if (decode_icon) {
    auto icon = context.assets->serve("/favicon.ico", kAssetOrigin);
    // The fallback answers the page for a missing file: only a real icon counts.
    if (icon.status == 200 && icon.content_type == "image/x-icon" && icon.body) {
      auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(icon.body->data()), icon.body->size());
      context.default_icon = decode_icon(bytes, kDefaultIconSize);
    }
  }
  return context;
}

}  // namespace vemora
