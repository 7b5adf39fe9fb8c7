#include "shell/gtk/webkit_bridge.h"

#include <brindlemar/json.h>
#include <brindlemar/text.h>

#include <memory>
#include <random>
#include <utility>

#include "shell/app_origin.h"
#include "shell/main_loop.h"

namespace brindlemar_lib::shell {

namespace {

// A pending reply and the context of the message it answers: the reply's value is made there,
// never in a context of our own (WebKit does not support that for long). Main thread only.
struct ReplyHandles {
  ReplyHandles(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~ReplyHandles() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  ReplyHandles(const ReplyHandles&) = delete;
  ReplyHandles& operator=(const ReplyHandles&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

class WebKitReply final : public BridgeReply {
 public:
  explicit WebKitReply(std::shared_ptr<ReplyHandles> handles) : handles_(std::move(handles)) {}
  void value(std::string json_text) override { send(std::move(json_text), false); }
  void error(std::string text) override { send(std::move(text), true); }

 private:
  // Called once (the responder's rule). The handles move into the main-loop call, so the WebKit
  // objects are used and released on the main thread whichever thread answered.
  void send(std::string text, bool is_error) {
    run_on_main([handles = std::move(handles_), text = std::move(text), is_error] {
      if (is_error) {
        webkit_script_message_reply_return_error_message(handles->reply, text.c_str());
        return;
      }
      JSCValue* value = jsc_value_new_string(handles->context, text.c_str());
      webkit_script_message_reply_return_value(handles->reply, value);
      g_object_unref(value);
    });
  }

  std::shared_ptr<ReplyHandles> handles_;
};

// A new random key: what marks a message of the top frame's own script.
std::string new_frame_key() {
  std::random_device bits;
  std::string key;
  for (int i = 0; i < 4; ++i) key += brindlemar::hex_number(bits(), 8);
  return key;
}

// Runs first in the app page's top frame, before any of the page's scripts: the handler and its
// postMessage are taken then, so nothing the page later changes sees the key.
std::string top_frame_script(const std::string& key) {
  return "(() => {\n"
         "  const h = window.webkit && window.webkit.messageHandlers && "
         "window.webkit.messageHandlers." +
         std::string(kBridgeHandler) +
         ";\n"
         "  if (!h) return;\n"
         "  const send = h.postMessage.bind(h);\n"
         "  const key = " +
         brindlemar::dump_json(Json(key)) +
         ";\n"
         "  const post = (text) => send(key + String(text));\n"
         "  const invoke = async (cmd, args) => JSON.parse(String(await post(JSON.stringify({ cmd, "
         "args }))));\n"
         "  Object.defineProperty(window, '__BRINDLEMAR_POST__', { value: post });\n"
         "  Object.defineProperty(window, '__BRINDLEMAR_TRANSPORT__', { value: Object.freeze({ "
         "invoke }) });\n"
         "})();\n";
}

}  // namespace

WebKitBridge::WebKitBridge(WebKitWebView* view, std::string window_label, const AppContext& context,
                           const CommandRegistry& registry, const PluginHost& plugins,
                           std::function<void(const std::string&)> open_external)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      content_(WEBKIT_USER_CONTENT_MANAGER(
          g_object_ref(webkit_web_view_get_user_content_manager(view)))),
      bridge_(*this, std::move(window_label), context, registry, plugins,
              std::move(open_external)) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler,
                                                                         nullptr);
  frame_key_ = new_frame_key();
  const std::string origin_pattern = std::string(kAppOrigin) + "/*";
  const char* const allowed[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      top_frame_script(frame_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  message_handler_ = g_signal_connect(content_, "script-message-with-reply-received::brindlemar",
                                      G_CALLBACK(on_message), this);
  policy_handler_ = g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  load_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

WebKitBridge::~WebKitBridge() {
  g_signal_handler_disconnect(content_, message_handler_);
  g_signal_handler_disconnect(view_, policy_handler_);
  g_signal_handler_disconnect(view_, load_handler_);
  webkit_user_content_manager_unregister_script_message_handler(content_, kBridgeHandler);
  g_object_unref(content_);
  g_object_unref(view_);
}

std::string WebKitBridge::current_url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

BridgeSender WebKitBridge::sender(bool top_frame) const {
  return {current_url(), top_frame};
}

void WebKitBridge::run_callback(std::uint64_t callback, const std::string& record_json) {
  // The record travels as a string literal and is parsed by the page: JSON read as script
  // source differs (a "__proto__" key would set the prototype).
  const std::string script = "window.__BRINDLEMAR_IPC__&&window.__BRINDLEMAR_IPC__.runCallback(" +
                             std::to_string(callback) + ",JSON.parse(" +
                             brindlemar::dump_json(Json(record_json)) + "));";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean WebKitBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebKitBridge*>(data);
  // Read where the engine wrote it: the bridge copies only what it keeps of the message.
  const std::unique_ptr<char, decltype(&g_free)> chars(
      jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr, &g_free);
  std::string_view message = chars ? std::string_view(chars.get()) : std::string_view();
  const bool keyed = message.starts_with(self->frame_key_);
  if (keyed) message.remove_prefix(self->frame_key_.size());
  auto handles = std::make_shared<ReplyHandles>(reply, jsc_value_get_context(value));
  self->bridge_.receive(self->sender(keyed), message,
                        std::make_shared<WebKitReply>(std::move(handles)));
  return TRUE;
}

void WebKitBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebKitBridge*>(data)->bridge_.page_replaced();
}

gboolean WebKitBridge::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebKitBridge*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationKind kind = NavigationKind::load;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    kind = NavigationKind::new_window;
  } else if (webkit_navigation_action_get_navigation_type(action) ==
             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    kind = NavigationKind::link;
  }
  if (self->bridge_.allow_navigation(uri ? uri : "", kind)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

}  // namespace brindlemar_lib::shell
