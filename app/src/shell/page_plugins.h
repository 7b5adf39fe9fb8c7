#pragma once

// The shell's plugins that the program lists among its own (lib/plugins.h): no GTK types here.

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

PluginHandler make_opener_plugin(const UrlScope& scope,
                                 std::function<void(const std::string&)> open);
PluginHandler make_clipboard_plugin();
PluginHandler make_deep_link_plugin(std::shared_ptr<const DeepLinkState> state);

}  // namespace brindlemar_lib::shell
