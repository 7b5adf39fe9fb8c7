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
class WebKitBridge final : public BridgePage {
 public:
  WebKitBridge(WebKitWebView* view, std::string window_label, const AppContext& context,
               const CommandRegistry& registry, const PluginHost& plugins,
               std::function<void(const std::string&)> open_external);
  ~WebKitBridge() override;
  WebKitBridge(const WebKitBridge&) = delete;
  WebKitBridge& operator=(const WebKitBridge&) = delete;

  Bridge& bridge() { return bridge_; }
  // The sender WebKitGTK lets us know of: the view's document. The UI process is not told which
  // frame posted; frames cannot show another origin, as every navigation passes the policy.
  BridgeSender sender() const;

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
  Bridge bridge_;
  gulong message_handler_ = 0;
  gulong policy_handler_ = 0;
  gulong load_handler_ = 0;
};

}  // namespace brindlemar_lib::shell
