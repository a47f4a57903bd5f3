#pragma once
// An RGBA icon as a GdkPixbuf, for the window icon and the notification-area icon.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "base/glib_handles.h"
#include "shell/tray.h"

namespace shell {

// Empty when the icon's size and pixels do not match.
glib::Ref<GdkPixbuf> pixbuf_from_icon(const Icon& icon);

}  // namespace shell
