#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "registry/plugin_host.h"
#include "registry/registry.h"
#include "shell/context.h"

namespace brindlemar_lib::shell {

// The name of the page's script-message handler (window.webkit.messageHandlers.brindlemar).
inline constexpr const char* kBridgeHandler = "brindlemar";

// True for a URL on the app's own origin, brindlemar-app://localhost.
bool is_app_url(std::string_view url);

// The command bridge of one web view: page calls come in as script messages with replies, pass
// the origin rule and the grants, and go to the registry or a plugin; answers and events go back
// on the main thread. Navigation off the app origin is refused; http(s), mailto and tel links
// the user follows go to `open_external` (the scoped opener).
class Bridge {
 public:
  Bridge(WebKitWebView* view, std::string window_label, const AppContext& context,
         const CommandRegistry& registry, const PluginHost& plugins,
         std::function<void(const std::string&)> open_external);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Main thread only.
  void handle(std::string_view command, Json args, const Responder& respond);
  void emit(std::string_view event, const Json& payload);

  // The event plugin's state: listeners of the current page.
  std::uint64_t listen(std::string event, std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t id);

  bool page_is_app_origin() const;
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  struct Listener {
    std::uint64_t id;
    std::uint64_t handler;
  };

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  std::string window_label_;
  const AppContext& context_;
  const CommandRegistry& registry_;
  const PluginHost& plugins_;
  std::function<void(const std::string&)> open_external_;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
  std::uint64_t next_listener_ = 1;
  gulong message_handler_ = 0;
  gulong policy_handler_ = 0;
  gulong load_handler_ = 0;
};

}  // namespace brindlemar_lib::shell
