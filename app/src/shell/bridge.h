#pragma once

// The command bridge's policy, apart from any web view: which page may call, which plugin
// commands it may call, where calls go, where the view may navigate, and which listeners get an
// event. A web-view back end (webkit_bridge.h) hands it messages and carries its answers.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/plugin_host.h"
#include "registry/registry.h"
#include "shell/context.h"

namespace brindlemar_lib::shell {

// True for a URL on the app's own origin, brindlemar-app://localhost.
bool is_app_url(std::string_view url);

// Who sent a message: the address of the sending document and whether it is the window's top
// document (a frame inside the page is not).
struct BridgeSender {
  std::string url;
  bool top_frame = true;
};

// Carries one answer back to the page. Exactly one of the two is called, once, from any thread.
class BridgeReply {
 public:
  virtual ~BridgeReply() = default;
  // The answer's JSON text; the page's side parses it.
  virtual void value(std::string json_text) = 0;
  // The exact error text the page's call rejects with.
  virtual void error(std::string text) = 0;
};

// What the policy needs of the page it serves. Main thread only.
class BridgePage {
 public:
  virtual ~BridgePage() = default;
  // The address of the document the view shows now ("" before any).
  virtual std::string current_url() const = 0;
  // Runs the page's callback `callback` with the record given as JSON text.
  virtual void run_callback(std::uint64_t callback, const std::string& record_json) = 0;
};

enum class NavigationKind {
  load,        // the program, a script or a redirect loads an address
  link,        // the user followed a link
  new_window,  // a link or script asked for a new window
};

// The policy of one window's bridge. Main thread only, except that replies may be answered from
// any thread.
class Bridge {
 public:
  Bridge(BridgePage& page, std::string window_label, const AppContext& context,
         const CommandRegistry& registry, const PluginHost& plugins,
         std::function<void(const std::string&)> open_external);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // One message from the page: the JSON text {"cmd": KEY, "args": {...}}. Answered exactly once.
  void receive(const BridgeSender& sender, std::string_view message,
               std::shared_ptr<BridgeReply> reply);

  // One parsed call: the origin rule, the grants, then the registry or the plugin.
  void handle(const BridgeSender& sender, std::string_view command, Json args,
              const Responder& respond);

  // Whether the view may go to `target`. Only the app's own pages load; a followed http(s),
  // mailto or tel link inside the opener's scope goes to the system's handler instead.
  bool allow_navigation(std::string_view target, NavigationKind kind);

  // A new document replaced the page: the old page's listeners are gone.
  void page_replaced() { listeners_.clear(); }

  // The event plugin's state: listeners of the current page.
  std::uint64_t listen(std::string event, std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t id);
  // Delivers an event to the listeners of the app's own page.
  void emit(std::string_view event, const Json& payload);

  bool page_is_app_origin() const;

 private:
  struct Listener {
    std::uint64_t id;
    std::uint64_t handler;
  };

  BridgePage& page_;
  std::string window_label_;
  const AppContext& context_;
  const CommandRegistry& registry_;
  const PluginHost& plugins_;
  std::function<void(const std::string&)> open_external_;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
  std::uint64_t next_listener_ = 1;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace brindlemar_lib::shell
