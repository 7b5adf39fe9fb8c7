#pragma once

#include "registry/registry.h"

namespace brindlemar_lib::store {

// store_set and store_get (both synchronous).
void register_commands(CommandTable& table);

}  // namespace brindlemar_lib::store
