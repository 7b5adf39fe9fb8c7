/*
 * Builds the handlers that answer the page's plugin calls for app details, events, opening URLs
 * and deep links. A handler returns false for a command it does not know and true once it has
 * responded, with refusals counting as responses. Arguments are read through plugin_arg, whose
 * error text goes back to the page as the refusal.
 */
#include "shell/page_plugins.h"

#include <brindlemar/text.h>

#include "shell/bridge.h"
#include "shell/plugin_args.h"

namespace brindlemar_lib::shell {

std::vector<std::string> scheme_urls(const std::vector<std::string>& uris,
                                     const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    for (const auto& scheme : schemes) {
      // The length test comes first so that the index stays inside the string.
      if (uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
          brindlemar::starts_with_ignore_ascii_case(uri, scheme)) {
        out.push_back(uri);
        // Stops at the first match, so a URI that fits two listed schemes is added once.
        break;
      }
    }
  }
  return out;
}

PluginHandler make_app_plugin(const AppContext& context) {
  // Holds a reference, so the context must outlive the handler.
  return [&context](PluginCall call) {
    const std::string& c = call.command;
    if (c == "version" || c == "app_version") {
      call.respond(Json(context.version));
    } else if (c == "name") {
      call.respond(Json(context.product_name));
    } else if (c == "identifier") {
      call.respond(Json(context.identifier));
    } else if (c == "supports_multiple_windows") {
      call.respond(Json(false));
    } else {
      return false;
    }
    return true;
  };
}

PluginHandler make_event_plugin(std::function<Bridge*()> bridge) {
  return [bridge = std::move(bridge)](PluginCall call) {
    const std::string& c = call.command;
    // Unknown commands are turned down before the bridge is looked up, so they get the same result
    // with or without a window.
    if (c != "listen" && c != "unlisten" && c != "emit" && c != "emit_to") return false;
    Bridge* b = bridge();
    if (!b) {
      call.respond(refusal("no window"));
      return true;
    }
    auto event = plugin_arg<std::string>(call, "event", ArgKind::text);
    if (!event) {
      call.respond(refusal(event.error()));
      return true;
    }
    if (c == "listen") {
      auto handler = plugin_arg<std::uint64_t>(call, "handler", ArgKind::count64);
      if (!handler) {
        call.respond(refusal(handler.error()));
        return true;
      }
      // The answer is the listener's id, which the page hands back as `eventId` to unlisten.
      call.respond(Json(b->listen(*event, *handler)));
    } else if (c == "unlisten") {
      auto id = plugin_arg<std::uint64_t>(call, "eventId", ArgKind::count64);
      if (!id) {
        call.respond(refusal(id.error()));
        return true;
      }
      b->unlisten(*event, *id);
      call.respond(Json(nullptr));
    } else {
      // A missing payload is sent as null. emit and emit_to share this branch, and no target is
      // read.
      const Json payload = call.args.is_object() && call.args.contains("payload")
                               ? call.args.at("payload")
                               : Json(nullptr);
      b->emit(*event, payload);
      call.respond(Json(nullptr));
    }
    return true;
  };
}

PluginHandler make_opener_plugin(const UrlScope& scope,
                                 std::function<void(const std::string&)> open) {
  // The scope is held by reference and must outlive the handler; `open` is owned by it.
  return [&scope, open = std::move(open)](PluginCall call) {
    if (call.command == "reveal_item_in_dir") {
      call.respond(refusal("revealing files is not allowed"));
      return true;
    }
    if (call.command != "open_url") return false;
    auto url = plugin_arg<std::string>(call, "url", ArgKind::text);
    if (!url) {
      call.respond(refusal(url.error()));
      return true;
    }
    // An explicit null counts as no chosen application and passes.
    if (call.args.contains("with") && !call.args.at("with").is_null()) {
      call.respond(refusal("opening with a chosen application is not allowed"));
      return true;
    }
    // The scope is asked before `open` runs, so a refused URL never reaches it.
    if (!scope.allows(*url)) {
      call.respond(refusal("URL " + *url + " is outside the opener scope"));
      return true;
    }
    open(*url);
    call.respond(Json(nullptr));
    return true;
  };
}

PluginHandler make_deep_link_plugin(std::shared_ptr<const DeepLinkState> state) {
  return [state = std::move(state)](PluginCall call) {
    if (call.command != "get_current") return false;
    // An empty list is answered as null, not as an empty array.
    call.respond(state->current.empty() ? Json(nullptr) : Json(state->current));
    return true;
  };
}

}  // namespace brindlemar_lib::shell
