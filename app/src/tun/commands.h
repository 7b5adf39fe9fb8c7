#pragma once

#include "registry/registry.h"
#include "tun/tun.h"

namespace brindlemar_lib::tun {

// What the TUN commands get of the program's environment.
TunEnv tun_env(const AppEnv& app);

// start_tun, stop_tun (tasks on the blocking pool) and tun_status (synchronous).
void register_commands(CommandTable& table);

// Deletes the TUN lock file, every failure ignored: a root script still running finds it gone and
// stops its engine. The start-up calls it for a lock an earlier run left, the exit for this run's.
void remove_lock(const AppEnv& env);

}  // namespace brindlemar_lib::tun
