#pragma once

#include <string_view>

namespace brindlemar_lib::sys {

// ("linux" alone is a predefined macro in GNU modes.)
enum class Platform { macos, linux_desktop };

// The system this build runs on. Both back ends of every platform seam are compiled everywhere
// (the tests drive each with its own tools); this picks the one the program uses.
#ifdef __APPLE__
inline constexpr Platform kPlatform = Platform::macos;
#else
inline constexpr Platform kPlatform = Platform::linux_desktop;
#endif

// The platform text of `get_platform`.
constexpr std::string_view platform_name(Platform p) {
  return p == Platform::macos ? "macos" : "linux";
}

}  // namespace brindlemar_lib::sys
