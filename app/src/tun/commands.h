#pragma once

#include "registry/registry.h"

namespace brindlemar_lib::tun {

// start_tun, stop_tun (tasks on the blocking pool) and tun_status (synchronous).
void register_commands(CommandTable& table);

}  // namespace brindlemar_lib::tun
