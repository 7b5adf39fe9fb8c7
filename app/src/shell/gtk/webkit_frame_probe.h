#pragma once

#include <webkit2/webkit2.h>

namespace brindlemar_lib::shell {

// Gives the page of `view` the frame probe's message handler (see frame_probe.h); every message
// on it reports a frame to `fd`. Only for a descriptor take_frame_probe answered.
void add_frame_probe(WebKitWebView* view, int fd);

}  // namespace brindlemar_lib::shell
