#pragma once

// The updater plugin: check answers the feed's offer as a resource the page holds by number (in
// `resources`, which the page's `plugin:resources|close` frees);
// download_and_install streams the download's events through the page's channel, then installs.
// One installation at a time: a second while one runs is refused.

#include <memory>

#include "registry/plugin_host.h"
#include "registry/resource_table.h"
#include "registry/runtime.h"
#include "updater/updater.h"

namespace brindlemar_lib::updater {

PluginHandler make_updater_plugin(UpdaterOptions options, std::shared_ptr<Runtime> runtime,
                                  std::shared_ptr<ResourceTable> resources = nullptr);

}  // namespace brindlemar_lib::updater
