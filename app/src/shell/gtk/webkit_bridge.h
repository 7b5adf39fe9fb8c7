#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/bridge.h"

namespace brindlemar_lib::shell {

// The name of the page's script-message handler (window.webkit.messageHandlers.brindlemar).
inline constexpr const char* kBridgeHandler = "brindlemar";

// The WebKitGTK back end of the bridge: script messages with replies in, navigation decisions,
// and callbacks out, all handed to the policy (Bridge). Main thread only.
//
// Wire: the page posts the JSON text {"cmd", "args"}; a reply is the answer's JSON text, a string
// made in the answered message's own context, which the page parses; an error rejects with the
// exact text. Events run window.__BRINDLEMAR_IPC__.runCallback(id, JSON.parse(text)).
//
// Only the top frame of the app's own page posts: a script injected there alone, before the
// page's own, holds the view's frame key in a closure and offers window.__BRINDLEMAR_POST__(text)
// and the interface's transport (window.__BRINDLEMAR_TRANSPORT__), which send the key ahead of
// the text. WebKit gives every frame the handler itself; a message without the key (an iframe's,
// or one posted around the page's transport) is refused.
class WebKitBridge final : public BridgePage {
 public:
  WebKitBridge(WebKitWebView* view, std::string window_label, const AppContext& context,
               const CommandRegistry& registry, const PluginHost& plugins,
               std::function<void(const std::string&)> open_external);
  ~WebKitBridge() override;
  WebKitBridge(const WebKitBridge&) = delete;
  WebKitBridge& operator=(const WebKitBridge&) = delete;

  Bridge& bridge() { return bridge_; }
  // The sender of a message: the view's document, from its top frame only when the message
  // carried the frame key. (WebKitGTK does not tell the UI process which frame posted.)
  BridgeSender sender(bool top_frame = true) const;

  std::string current_url() const override;
  void run_callback(std::uint64_t callback, const std::string& record_json) override;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  std::string frame_key_;
  Bridge bridge_;
  gulong message_handler_ = 0;
  gulong policy_handler_ = 0;
  gulong load_handler_ = 0;
};

}  // namespace brindlemar_lib::shell
