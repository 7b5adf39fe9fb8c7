#pragma once

#include "registry/registry.h"
#include "sys/platform.h"

namespace brindlemar_lib::proxy {

// set_system_proxy and clear_system_proxy; both run their tools on the blocking pool. `platform`
// picks the back end (tests drive each one).
void register_commands(CommandTable& table, sys::Platform platform = sys::kPlatform);

}  // namespace brindlemar_lib::proxy
