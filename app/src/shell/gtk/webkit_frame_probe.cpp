#include "shell/gtk/webkit_frame_probe.h"

#include <string>

#include "shell/frame_probe.h"

namespace brindlemar_lib::shell {

void add_frame_probe(WebKitWebView* view, int fd) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler(content, kFrameProbeHandler);
  // The message's value is not read: the page's message is the report, its arrival the time.
  const std::string signal = std::string("script-message-received::") + kFrameProbeHandler;
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer data) {
                     report_frame(GPOINTER_TO_INT(data));
                   }),
                   GINT_TO_POINTER(fd));
}

}  // namespace brindlemar_lib::shell
