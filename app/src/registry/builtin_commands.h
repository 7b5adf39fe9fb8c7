#pragma once

#include "registry/registry.h"

namespace brindlemar_lib {

// greet, notify, get_platform and build_xray_config: the bodies that live in the registry itself.
void register_builtin_commands(CommandTable& table);

}  // namespace brindlemar_lib
