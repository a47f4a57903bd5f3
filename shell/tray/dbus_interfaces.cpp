#include "dbus_interfaces.h"

// The assembler finds the files through the include path that the build gives
// it for this folder.
asm(".pushsection .rodata\n"
    ".global vemora_tray_sni_xml\n"
    ".type vemora_tray_sni_xml, @object\n"
    "vemora_tray_sni_xml:\n"
    ".incbin \"org.kde.StatusNotifierItem.xml\"\n"
    ".byte 0\n"
    ".global vemora_tray_dbusmenu_xml\n"
    ".type vemora_tray_dbusmenu_xml, @object\n"
    "vemora_tray_dbusmenu_xml:\n"
    ".incbin \"com.canonical.dbusmenu.xml\"\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const char vemora_tray_sni_xml[];
extern "C" const char vemora_tray_dbusmenu_xml[];

namespace shell::tray {
const char* status_notifier_item_xml() { return vemora_tray_sni_xml; }
const char* dbusmenu_xml() { return vemora_tray_dbusmenu_xml; }
}  // namespace shell::tray
