#pragma once

#include <webkit2/webkit2.h>

namespace brindlemar_lib::shell {

// The secure, CORS-enabled scheme that serves the embedded web assets.
inline constexpr const char* kAssetScheme = "brindlemar-app";
inline constexpr const char* kAppOrigin = "brindlemar-app://localhost";
inline constexpr const char* kAppIndexUrl = "brindlemar-app://localhost/index.html";

void register_asset_scheme(WebKitWebContext* context);

}  // namespace brindlemar_lib::shell
