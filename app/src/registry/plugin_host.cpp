/*
 * Keeps plugin handlers by name and routes each call to one of them, turning an unknown plugin or
 * an unhandled command into an error answer.
 */
#include "registry/plugin_host.h"

namespace brindlemar_lib {

std::expected<void, std::string> PluginHost::add(std::string name, PluginHandler handler) {
  if (plugins_.contains(name)) return std::unexpected("plugin " + name + " is registered already");
  plugins_.emplace(std::move(name), std::move(handler));
  return {};
}

void PluginHost::invoke(std::string_view plugin, std::string_view command, Json args,
                        const Responder& respond, PageCallback to_page) const {
  auto it = plugins_.find(plugin);
  if (it == plugins_.end()) {
    respond(std::unexpected("plugin " + std::string(plugin) + " not found"));
    return;
  }
  // The handler gets a copy of `respond` that shares its answered state, so only the first answer
  // counts.
  PluginCall call{std::string(command), std::move(args), respond};
  // An empty callback would replace the default that does nothing, and calling it would throw.
  if (to_page) call.to_page = std::move(to_page);
  if (!it->second(std::move(call))) {
    respond(std::unexpected(
        command_not_found("plugin:" + std::string(plugin) + "|" + std::string(command))));
  }
}

// Splits at the first bar: "plugin:a|b|c" gives "a" and "b|c". Both views point into `key`, and
// stay untouched on false.
bool split_plugin_key(std::string_view key, std::string_view& plugin, std::string_view& command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return false;
  const auto rest = key.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  plugin = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

}  // namespace brindlemar_lib
