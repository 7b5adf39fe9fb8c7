#pragma once

#include <brindlemar_vpn/desktop.h>

#include <memory>

#include "registry/plugin_host.h"

namespace brindlemar_lib {

// The "vpn" plugin over the group defaults: every one of its commands runs as one task of the
// shared runtime.
PluginHandler make_vpn_plugin(std::shared_ptr<brindlemar_vpn::desktop::GroupDefaults> defaults,
                              std::shared_ptr<Runtime> runtime);

// The group defaults the home-screen widget reads on this machine.
std::shared_ptr<brindlemar_vpn::desktop::GroupDefaults> system_group_defaults();

}  // namespace brindlemar_lib
