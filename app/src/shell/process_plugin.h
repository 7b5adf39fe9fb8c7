#pragma once

#include <functional>

#include "registry/plugin_host.h"

namespace brindlemar_lib::shell {

// exit (with the page's `code`, 0 when absent) and restart. Both leave through the shell's exit
// steps; restart then starts the program again in place of this process.
PluginHandler make_process_plugin(std::function<void(int)> exit, std::function<void()> restart);

}  // namespace brindlemar_lib::shell
