#pragma once

#include "registry/registry.h"

namespace brindlemar_lib::installed_apps {

// list_installed_apps (synchronous): the bundles on macOS, the desktop entries on Linux.
void register_commands(CommandTable& table);

}  // namespace brindlemar_lib::installed_apps
