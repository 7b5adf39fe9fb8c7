#pragma once

#include "registry/registry.h"

namespace brindlemar_lib {

// store_set, store_get and list_installed_apps (all synchronous).
void register_store_commands(CommandTable& table);

}  // namespace brindlemar_lib
