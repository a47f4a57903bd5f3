#include "dbus_interfaces.h"

// The assembler finds the files through the include path that the build gives
// it for this folder.
asm(".pushsection .rodata\n"
    ".global shell_tray_sni_xml\n"
    ".type shell_tray_sni_xml, @object\n"
    "shell_tray_sni_xml:\n"
    ".incbin \"org.kde.StatusNotifierItem.xml\"\n"
    ".byte 0\n"
    ".global shell_tray_dbusmenu_xml\n"
    ".type shell_tray_dbusmenu_xml, @object\n"
    "shell_tray_dbusmenu_xml:\n"
    ".incbin \"com.canonical.dbusmenu.xml\"\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const char shell_tray_sni_xml[];
extern "C" const char shell_tray_dbusmenu_xml[];

namespace shell::tray {
const char* status_notifier_item_xml() { return shell_tray_sni_xml; }
const char* dbusmenu_xml() { return shell_tray_dbusmenu_xml; }
}  // namespace shell::tray
