#pragma once

namespace brindlemar_lib::shell {

// The secure, CORS-enabled scheme that serves the embedded web assets, and the app's own origin.
inline constexpr const char* kAssetScheme = "brindlemar-app";
inline constexpr const char* kAppOrigin = "brindlemar-app://localhost";
inline constexpr const char* kAppIndexUrl = "brindlemar-app://localhost/index.html";

}  // namespace brindlemar_lib::shell
