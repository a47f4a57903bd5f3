#include "context/app_context.h"

#include "common/window_labels.h"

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

std::string asset_origin() { return std::string(kAssetScheme) + "://" + std::string(kAssetHost); }

shell::PermissionTable permission_table(const shell::PermissionTable& command_grants) {
  // The main window's page draws its own title bar and moves, minimizes,
  // maximizes and closes the window itself; both pages listen to events.
  // No other shell operation and no plug-in command is granted.
  const shell::PermissionTable shell_operations = {
      {std::string(kMainWindow),
       {"close", "is_focused", "minimize", "start_dragging", "toggle_maximize", "listen", "unlisten"}},
      {std::string(kPopupWindow), {"listen", "unlisten"}},
  };
  shell::PermissionTable table = command_grants;
  for (const auto& [label, operations] : shell_operations) {
    auto& granted = table[label];
    granted.insert(granted.end(), operations.begin(), operations.end());
  }
  return table;
}

shell::WindowAttributes main_window_attributes() {
  shell::WindowAttributes w;
  w.label = std::string(kMainWindow);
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
  // The page's canvas in its default (dark) theme, from the first frame on.
  w.background = shell::Rgb{0x1f, 0x1f, 0x1f};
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

AppContext build_app_context(const PackedAssets& assets, const IconDecoder& decode_icon,
                             const shell::PermissionTable& command_grants) {
  AppContext context;
  context.identifier = kAppIdentifier;
  context.product_name = "Vemora";
  context.version = {0, 1, 0};
  context.package_name = "vemora-desktop";
  context.windows = {main_window_attributes()};
  context.csp = content_security_policy();
  context.permissions = permission_table(command_grants);
  context.assets = std::make_shared<AssetServer>(assets, context.csp);

  if (decode_icon) {
    auto icon = context.assets->serve("/favicon.ico", asset_origin());
    // The fallback answers the page for a missing file: only a real icon counts.
    if (icon.status == 200 && icon.content_type == "image/x-icon" && icon.body) {
      auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(icon.body->data()), icon.body->size());
      context.default_icon = decode_icon(bytes, kDefaultIconSize);
    }
  }
  return context;
}

}  // namespace vemora
