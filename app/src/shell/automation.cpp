#include "shell/automation.h"

#include <cstring>

namespace brindlemar_lib::shell {

bool take_automation_request(int& argc, char** argv, const std::optional<std::string>& variable) {
  bool flagged = false;
  for (int i = 1; i < argc; ++i) flagged = flagged || std::strcmp(argv[i], kAutomationFlag) == 0;
  if (!flagged || variable != "1") return false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kAutomationFlag) != 0) argv[kept++] = argv[i];
  }
  for (int i = kept; i < argc; ++i) argv[i] = nullptr;
  argc = kept;
  return true;
}

namespace {

struct AutomationTarget {
  WebKitWebView* view;
  std::string name;
};

}  // namespace

void allow_automation(WebKitWebContext* context, WebKitWebView* view, const std::string& name) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* target = new AutomationTarget{view, name};
  g_signal_connect_data(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* t = static_cast<AutomationTarget*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, t->name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer v) {
                           return static_cast<WebKitWebView*>(v);
                         }),
                         t->view);
      }),
      target, +[](gpointer data, GClosure*) { delete static_cast<AutomationTarget*>(data); },
      GConnectFlags{});
}

}  // namespace brindlemar_lib::shell
