#pragma once

#include "registry/registry.h"

namespace brindlemar_lib::ping {

// The five probes, and resolve_host (whose resolver the probes share).
void register_commands(CommandTable& table);

}  // namespace brindlemar_lib::ping
