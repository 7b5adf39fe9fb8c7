/*
 * Declares the registration of the app's asset scheme with WebKit.
 */
#pragma once

#include <webkit2/webkit2.h>

#include "shell/app_origin.h"

namespace brindlemar_lib::shell {

void register_asset_scheme(WebKitWebContext* context);

}  // namespace brindlemar_lib::shell
