#pragma once

#include "registry/app_env.h"
#include "registry/registry.h"

namespace brindlemar_lib {

// Registers the bodies of every module that adds commands.
void register_all_commands(CommandTable& table);

// The program's registry: every module's bodies over `env`.
CommandRegistry make_command_registry(AppEnv env);

}  // namespace brindlemar_lib
