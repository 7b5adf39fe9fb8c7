#pragma once

#include <gio/gio.h>

#include <string>

namespace brindlemar_lib::shell {

// The application object of the single instance `application_id`, handling opened URLs.
//
// A plain GApplication rather than GtkApplication: GtkApplication's start-up waits on the
// session manager or, without one, on starting the desktop portal for its inhibit calls, which
// this program never makes; in a fresh session that alone delays the first window by seconds.
// What GtkApplication did that the program needs is kept: GTK starts in the primary instance
// only (a second launch hands over its URLs without opening the display), the windows name the
// desktop entry by the application id (the X class, the Wayland app id), and a second launch's
// startup-notification id reaches the running instance, so that the launcher's busy cursor ends
// when the window is presented. The caller holds the application while a window exists.
GApplication* new_single_instance(const std::string& application_id);

}  // namespace brindlemar_lib::shell
