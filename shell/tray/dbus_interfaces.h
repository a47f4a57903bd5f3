#pragma once
// The D-Bus interface descriptions the icon speaks, compiled in from the XML
// files beside this header.
namespace shell::tray {
const char* status_notifier_item_xml();
const char* dbusmenu_xml();
}  // namespace shell::tray
