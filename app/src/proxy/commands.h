#pragma once

#include "registry/registry.h"

namespace brindlemar_lib::proxy {

// set_system_proxy and clear_system_proxy; both run their tools on the blocking pool, on the
// back end of the environment's platform.
void register_commands(CommandTable& table);

}  // namespace brindlemar_lib::proxy
