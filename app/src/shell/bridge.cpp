/*
 * Applies one window's rules to the traffic between its page and the program. A message enters
 * through receive, which parses it and passes it to handle; that checks the sender, then routes
 * the call to the registry or, once granted, to a plugin. Answers return through the reply as JSON
 * or error text. Events run the other way: listen stores a page callback under an event name, and
 * emit runs the stored callbacks.
 */
#include "shell/bridge.h"

#include <brindlemar/json.h>
#include <brindlemar/text.h>

#include <algorithm>
#include <utility>

#include "shell/app_origin.h"
#include "shell/main_loop.h"

namespace brindlemar_lib::shell {

namespace {

bool external_scheme(std::string_view uri) {
  return std::ranges::any_of(
      std::initializer_list<std::string_view>{"http:", "https:", "mailto:", "tel:"},
      [uri](std::string_view scheme) {
        return brindlemar::starts_with_ignore_ascii_case(uri, scheme);
      });
}

}  // namespace

bool is_app_url(std::string_view url) {
  const std::string_view origin = kAppOrigin;
  if (!url.starts_with(origin)) return false;
  const auto rest = url.substr(origin.size());
  // The origin must end where the host ends: after the scheme, "localhost/x" and "localhost?x"
  // pass, while "localhost:80" and "localhostile" do not.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Bridge::Bridge(BridgePage& page, std::string window_label, const AppContext& context,
               const CommandRegistry& registry, const PluginHost& plugins,
               std::function<void(const std::string&)> open_external)
    : page_(page),
      window_label_(std::move(window_label)),
      context_(context),
      registry_(registry),
      plugins_(plugins),
      open_external_(std::move(open_external)) {}

bool Bridge::page_is_app_origin() const {
  return is_app_url(page_.current_url());
}

void Bridge::receive(const BridgeSender& sender, std::string_view message,
                     std::shared_ptr<BridgeReply> reply) {
  // The answer is serialised where it is made (a task's answer on its worker thread).
  Responder respond([reply = std::move(reply)](Answer answer) {
    if (answer) {
      reply->value(brindlemar::dump_json(std::move(*answer)));
    } else {
      reply->error(std::move(answer.error()));
    }
  });
  std::string command;
  Json args = Json::object();
  // Text that does not parse, is no object or lacks a string "cmd" leaves command empty and is
  // refused below. Missing "args" stay an empty object.
  if (auto parsed = brindlemar::parse_json_strict(message); parsed && parsed->is_object()) {
    if (auto it = parsed->find("cmd"); it != parsed->end() && it->is_string()) {
      command = it->get<std::string>();
    }
    if (auto it = parsed->find("args"); it != parsed->end()) args = std::move(*it);
  }
  if (command.empty()) {
    respond(std::unexpected(std::string("invalid bridge message")));
    return;
  }
  handle(sender, command, std::move(args), respond);
}

void Bridge::handle(const BridgeSender& sender, std::string_view command, Json args,
                    const Responder& respond) {
  // Comes before the key is split, so it covers registry commands and plugin commands alike.
  if (!sender.top_frame || !is_app_url(sender.url)) {
    respond(std::unexpected("Command " + std::string(command) + " not allowed for this page"));
    return;
  }
  std::string_view plugin, plugin_command;
  if (!split_plugin_key(command, plugin, plugin_command)) {
    // False means the registry did not take the command, so the error answer has to be given here.
    if (!dispatch_command(registry_, command, std::move(args), respond)) {
      respond(std::unexpected(command_not_found(command)));
    }
    return;
  }
  if (!context_.grants.allows(command, window_label_, true)) {
    respond(std::unexpected("Command " + std::string(command) + " not allowed by ACL"));
    return;
  }
  // A channel's records reach this page only while the bridge lives (it goes with the window).
  std::weak_ptr<void> alive = alive_;
  plugins_.invoke(plugin, plugin_command, std::move(args), respond,
                  [this, alive](std::uint64_t callback, std::string record) {
                    run_on_main([this, alive, callback, record = std::move(record)] {
                      // Tested when the queued task runs, not when it is queued, since the bridge
                      // may be destroyed in between; page_ must not be touched before this test.
                      if (alive.lock()) page_.run_callback(callback, record);
                    });
                  });
}

bool Bridge::allow_navigation(std::string_view target, NavigationKind kind) {
  // There is one window: even the app's own pages do not open a second one.
  if (kind != NavigationKind::new_window && is_app_url(target)) return true;
  // A plain load of an outside address is refused without opening anything, so a script or
  // redirect cannot start the system's handler this way.
  if (kind != NavigationKind::load && external_scheme(target) &&
      context_.opener_scope.allows(target) && open_external_) {
    open_external_(std::string(target));
  }
  return false;
}

std::uint64_t Bridge::listen(std::string event, std::uint64_t handler) {
  // The counter keeps rising when page_replaced clears the listeners, so an id left from an old
  // page never matches a new listener.
  const std::uint64_t id = next_listener_++;
  listeners_[std::move(event)].push_back({id, handler});
  return id;
}

void Bridge::unlisten(std::string_view event, std::uint64_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  // An emptied list stays in the map under its event name, which is why emit tests for an empty
  // list as well.
  std::erase_if(it->second, [id](const Listener& l) { return l.id == id; });
}

void Bridge::emit(std::string_view event, const Json& payload) {
  auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.empty() || !page_is_app_origin()) return;
  // Copied: a callback may add or drop listeners.
  const std::vector<Listener> listeners = it->second;
  // A listener dropped by an earlier callback in this loop still gets this event, and one added
  // meanwhile first gets the next.
  for (const auto& l : listeners) {
    const Json record = {{"event", std::string(event)}, {"id", l.id}, {"payload", payload}};
    page_.run_callback(l.handler, brindlemar::dump_json(record));
  }
}

}  // namespace brindlemar_lib::shell
