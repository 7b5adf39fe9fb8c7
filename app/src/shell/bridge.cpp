#include "shell/bridge.h"

#include <brindlemar/json.h>

#include <memory>
#include <utility>

#include "shell/asset_scheme.h"
#include "shell/main_loop.h"

namespace brindlemar_lib::shell {

namespace {

// Owns a pending reply.
struct PendingReply {
  explicit PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
};

// Reply values are serialised to the page, so they are built in one context of our own: the
// message's context is gone once its handler returned.
JSCContext* reply_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

void send_reply(PendingReply& p, const Answer& answer) {
  if (answer) {
    const std::string text = brindlemar::dump_json(*answer);
    JSCValue* value = jsc_value_new_from_json(reply_context(), text.c_str());
    webkit_script_message_reply_return_value(p.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(p.reply, answer.error().c_str());
  }
}

bool external_scheme(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (uri.size() >= scheme.size() &&
        g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_app_url(std::string_view url) {
  const std::string_view origin = kAppOrigin;
  if (!url.starts_with(origin)) return false;
  const auto rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Bridge::Bridge(WebKitWebView* view, std::string window_label, const AppContext& context,
               const CommandRegistry& registry, const PluginHost& plugins,
               std::function<void(const std::string&)> open_external)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      content_(WEBKIT_USER_CONTENT_MANAGER(
          g_object_ref(webkit_web_view_get_user_content_manager(view)))),
      window_label_(std::move(window_label)),
      context_(context),
      registry_(registry),
      plugins_(plugins),
      open_external_(std::move(open_external)) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler,
                                                                         nullptr);
  message_handler_ = g_signal_connect(content_, "script-message-with-reply-received::brindlemar",
                                      G_CALLBACK(on_message), this);
  policy_handler_ = g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  load_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

Bridge::~Bridge() {
  g_signal_handler_disconnect(content_, message_handler_);
  g_signal_handler_disconnect(view_, policy_handler_);
  g_signal_handler_disconnect(view_, load_handler_);
  webkit_user_content_manager_unregister_script_message_handler(content_, kBridgeHandler);
  g_object_unref(content_);
  g_object_unref(view_);
}

bool Bridge::page_is_app_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_app_url(uri);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  auto pending = std::make_shared<PendingReply>(reply);
  // Answers may come from any thread; the reply is built on the main loop.
  Responder respond([pending](Answer answer) {
    run_on_main([pending, answer = std::move(answer)] { send_reply(*pending, answer); });
  });

  std::string command;
  Json args = Json::object();
  if (jsc_value_is_object(value)) {
    char* json = jsc_value_to_json(value, 0);
    auto message = brindlemar::parse_json_strict(json ? json : "null");
    g_free(json);
    if (message && message->is_object()) {
      if (auto it = message->find("cmd"); it != message->end() && it->is_string()) {
        command = it->get<std::string>();
      }
      if (auto it = message->find("args"); it != message->end()) args = std::move(*it);
    }
  }
  if (command.empty()) {
    respond(std::unexpected(std::string("invalid bridge message")));
    return TRUE;
  }
  self->handle(command, std::move(args), respond);
  return TRUE;
}

void Bridge::handle(std::string_view command, Json args, const Responder& respond) {
  if (!page_is_app_origin()) {
    respond(std::unexpected("Command " + std::string(command) + " not allowed for this page"));
    return;
  }
  std::string_view plugin, plugin_command;
  if (!split_plugin_key(command, plugin, plugin_command)) {
    if (!dispatch_command(registry_, command, std::move(args), respond)) {
      respond(std::unexpected(command_not_found(command)));
    }
    return;
  }
  if (!context_.grants.allows(command, window_label_, true)) {
    respond(std::unexpected("Command " + std::string(command) + " not allowed by ACL"));
    return;
  }
  plugins_.invoke(plugin, plugin_command, std::move(args), respond);
}

std::uint64_t Bridge::listen(std::string event, std::uint64_t handler) {
  const std::uint64_t id = next_listener_++;
  listeners_[std::move(event)].push_back({id, handler});
  return id;
}

void Bridge::unlisten(std::string_view event, std::uint64_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  std::erase_if(it->second, [id](const Listener& l) { return l.id == id; });
}

void Bridge::emit(std::string_view event, const Json& payload) {
  auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.empty() || !page_is_app_origin()) return;
  std::string script;
  for (const auto& l : it->second) {
    const Json record = {{"event", std::string(event)}, {"id", l.id}, {"payload", payload}};
    script += "window.__BRINDLEMAR_IPC__&&window.__BRINDLEMAR_IPC__.runCallback(" +
              std::to_string(l.handler) + "," + brindlemar::dump_json(record) + ");";
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has none of the old page's callbacks.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(data)->listeners_.clear();
}

gboolean Bridge::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_url(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  const bool followed =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (followed && external_scheme(target) && self->context_.opener_scope.allows(target) &&
      self->open_external_) {
    self->open_external_(target);
  }
  return TRUE;
}

}  // namespace brindlemar_lib::shell
