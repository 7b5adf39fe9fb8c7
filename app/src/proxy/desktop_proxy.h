#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "registry/app_env.h"

// The system proxy seam: macOS's network services through networksetup, or the Linux desktop's
// proxy settings (KDE Plasma through its own config tool, every other desktop through GSettings).
// The remembered targets and the sweep follow the same rule on both: only what points at our local
// address and ports is ever turned off.
namespace brindlemar_lib::proxy {

inline constexpr std::string_view kKwriteconfig = "/usr/bin/kwriteconfig6";
inline constexpr std::string_view kKreadconfig = "/usr/bin/kreadconfig6";
inline constexpr std::string_view kKwriteconfig5 = "/usr/bin/kwriteconfig5";
inline constexpr std::string_view kKreadconfig5 = "/usr/bin/kreadconfig5";
inline constexpr std::string_view kDbusSend = "/usr/bin/dbus-send";

// The Linux desktop's proxy store chosen for this session.
enum class LinuxStore { gsettings, kde };

// KDE when the session says so (XDG_CURRENT_DESKTOP) and its config tool is installed.
LinuxStore linux_store(const AppEnv& env);

// Each picks the back end of `env.platform`.
std::expected<void, std::string> set_system_proxy(const AppEnv& env, std::string_view socks_port,
                                                  std::string_view http_port);
// Turns off the remembered targets, or sweeps when none is remembered.
void clear_system_proxy(const AppEnv& env);
// The start-up sweep: what an earlier run left at 127.0.0.1:10808 / 10809.
void clear_stale_system_proxies(const AppEnv& env);

namespace kde {
// Manual proxies (ProxyType 1) in kioslaverc, then asks running programs to reread it.
std::expected<void, std::string> set(const AppEnv& env, std::string_view socks_port,
                                     std::string_view http_port);
void turn_off_ours(const AppEnv& env, std::string_view socks_port, std::string_view http_port);
}  // namespace kde

}  // namespace brindlemar_lib::proxy
