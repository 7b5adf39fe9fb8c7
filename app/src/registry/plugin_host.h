#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "registry/registry.h"

namespace brindlemar_lib {

// Delivers a record (JSON text) to a callback of the page that made the call: how a channel's
// messages travel. Callable from any thread; records may arrive out of order, so each carries its
// own index.
using PageCallback = std::function<void(std::uint64_t callback, std::string record_json)>;

// One call addressed as "plugin:NAME|COMMAND".
struct PluginCall {
  std::string command;
  Json args;
  Responder respond;
  PageCallback to_page = [](std::uint64_t, std::string) {};
};

// Answers the call (now or later) and returns true, or returns false without answering when the
// plugin has no such command.
using PluginHandler = std::function<bool(PluginCall call)>;

// Routes plugin commands to the registered plugins. Permissions are checked before (the bridge).
class PluginHost {
 public:
  // A second plugin of the same name is refused with an error text.
  std::expected<void, std::string> add(std::string name, PluginHandler handler);
  bool has(std::string_view name) const { return plugins_.find(name) != plugins_.end(); }

  // Answers "plugin {0} not found" for an unknown plugin and "Command {0} not found" (the full
  // key) for a command the plugin does not handle.
  void invoke(std::string_view plugin, std::string_view command, Json args,
              const Responder& respond, PageCallback to_page = {}) const;

 private:
  std::map<std::string, PluginHandler, std::less<>> plugins_;
};

// Splits "plugin:NAME|COMMAND"; false for an application command name.
bool split_plugin_key(std::string_view key, std::string_view& plugin, std::string_view& command);

}  // namespace brindlemar_lib
