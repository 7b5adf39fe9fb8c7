#pragma once

// What a TUN configuration may ask of an engine that runs as root: exactly what the interface's
// own TUN documents hold (their sections, the inbound, outbound and DNS server types, and the
// keys it writes for each), nothing else. Key names are compared without regard to letter case,
// as the engine's JSON reader matches them, and a key given twice is refused.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace brindlemar_lib::tun {

// The largest document root is handed (far above what the interface writes): a larger one is
// refused before it is parsed, and root never reads more than this.
inline constexpr std::size_t kTunConfigLimit = 1 << 20;

// Success, or the error text that names the first refused key as written (as "log.Output",
// "outbounds[1].type", "route.rule_set").
std::expected<void, std::string> check_tun_config(std::string_view config_json);

}  // namespace brindlemar_lib::tun
