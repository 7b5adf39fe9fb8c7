#pragma once

#include <brindlemar_vpn/desktop.h>

#include <filesystem>
#include <memory>

#include "registry/plugin_host.h"

namespace brindlemar_lib {

// The "vpn" plugin over the group defaults: every one of its commands runs as one task on the
// shared runtime's blocking pool (the widget write syncs a file to disk).
PluginHandler make_vpn_plugin(std::shared_ptr<brindlemar_vpn::desktop::GroupDefaults> defaults,
                              std::shared_ptr<Runtime> runtime);

// The group defaults in `suite_dir`, written through the program's private file writer (the
// folder 0700, the file 0600, synced and renamed into place).
std::shared_ptr<brindlemar_vpn::desktop::FileGroupDefaults> group_defaults_in(
    const std::filesystem::path& suite_dir);

// The group defaults the home-screen widget reads on this machine.
std::shared_ptr<brindlemar_vpn::desktop::GroupDefaults> system_group_defaults();

}  // namespace brindlemar_lib
