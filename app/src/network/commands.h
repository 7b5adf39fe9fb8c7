#pragma once

#include "registry/registry.h"

namespace brindlemar_lib::network {

// get_device_hwid (sync), fetch_subscription_native, cabinet_request, check_connection (tasks).
void register_commands(CommandTable& table);

}  // namespace brindlemar_lib::network
