#pragma once

// The page's plugins that need no window: the shell's own (app, event) and those the program
// lists among its own (lib/plugins.h). The clipboard is the platform's: its back end defines it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "registry/plugin_host.h"
#include "shell/context.h"

namespace brindlemar_lib::shell {

// The URLs of the deep-link scheme that started the program (get_current).
struct DeepLinkState {
  std::vector<std::string> current;
};

class Bridge;

// The URLs among `uris` that use one of `schemes` (compared without case).
std::vector<std::string> scheme_urls(const std::vector<std::string>& uris,
                                     const std::vector<std::string>& schemes);

PluginHandler make_app_plugin(const AppContext& context);
// `bridge` is looked up at call time: the window and its bridge come after the plugins.
PluginHandler make_event_plugin(std::function<Bridge*()> bridge);
PluginHandler make_opener_plugin(const UrlScope& scope,
                                 std::function<void(const std::string&)> open);
PluginHandler make_clipboard_plugin();
PluginHandler make_deep_link_plugin(std::shared_ptr<const DeepLinkState> state);

}  // namespace brindlemar_lib::shell
