// Placeholder until the real notification-area icon lands: an icon that is
// registered under its id but shows nothing.
#include "tray_backend.h"

namespace shell {
namespace {
class PlaceholderTray final : public TrayIcon {
 public:
  explicit PlaceholderTray(TrayIconSpec spec) : spec_(std::move(spec)) {}
  const std::string& id() const override { return spec_.id; }
 private:
  TrayIconSpec spec_;
};
}  // namespace
Result<std::unique_ptr<TrayIcon>> make_system_tray_icon(TrayIconSpec spec) {
  return std::make_unique<PlaceholderTray>(std::move(spec));
}
}  // namespace shell
