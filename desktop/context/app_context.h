#pragma once
// The constant description of the application, read once at start: who it is,
// the window made from configuration, the pages' content-security policy, the
// permission table and the packed web client.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_server.h"
#include "context/packed_assets.h"
#include "shell/bridge.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace vemora {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct AppContext {
  std::string identifier;
  std::string product_name;
  SemanticVersion version;
  std::string package_name;
  std::vector<shell::WindowAttributes> windows;  // created when the event loop is ready
  std::string csp;                               // the policy before the script hashes are added
  shell::PermissionTable permissions;
  std::shared_ptr<const AssetServer> assets;
  std::optional<shell::Icon> default_icon;
};

inline constexpr const char* kAppIdentifier = "com.vemora.desktop";
// The pages' own origin, scheme://host. Both pages and all their web storage
// belong to it, so it stays the same from one version to the next.
inline constexpr std::string_view kAssetScheme = "vemora";
inline constexpr std::string_view kAssetHost = "app";
std::string asset_origin();
inline constexpr std::uint32_t kDefaultIconSize = 32;

// The policy of the pages, as stored (script hashes not yet added).
const std::string& content_security_policy();
// Which window label may call which command: the application's commands as
// they are declared (`command_grants`), and the shell's own operations and
// event subscription that each window's page uses.
shell::PermissionTable permission_table(const shell::PermissionTable& command_grants);
// The main window's settings.
shell::WindowAttributes main_window_attributes();

// Turns the packed icon file into RGBA pixels of the wanted square size;
// nullopt when it cannot be read.
using IconDecoder = std::function<std::optional<shell::Icon>(std::span<const std::uint8_t> file, std::uint32_t size)>;

// Builds the context over `assets`; the default window icon is /favicon.ico
// decoded by `decode_icon` at 32 x 32 (none when that fails or is absent).
// `command_grants` are the declared commands' grants (see permission_table).
AppContext build_app_context(const PackedAssets& assets, const IconDecoder& decode_icon,
                             const shell::PermissionTable& command_grants);

}  // namespace vemora
