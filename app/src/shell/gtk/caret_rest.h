#pragma once

#include <gtk/gtk.h>

namespace brindlemar_lib::shell {

// A native entry stops blinking its caret once the user has done nothing for the desktop's
// gtk-cursor-blink-timeout (10 s unless set) and shows it solid until the next key or click; the
// web view would blink for as long as a field holds the focus, and under software drawing every
// blink costs a whole frame. `widget` (the window's view) rests its caret the same way, while the
// desktop asks for a blinking caret at all.
void rest_caret_like_native_entries(GtkWidget* widget);

}  // namespace brindlemar_lib::shell
