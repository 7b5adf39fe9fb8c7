#pragma once

// What a TUN configuration may ask of an engine that runs as root: the TUN inbound, outbounds, DNS
// and routing. Anything that makes the engine read or write a file, or listen anywhere but on the
// TUN interface, is refused before root ever sees the document.

#include <expected>
#include <string>
#include <string_view>

namespace brindlemar_lib::tun {

// Success, or the error text that names the first refused key (as "log.output",
// "inbounds[1].type", "route.rule_set[0].path").
std::expected<void, std::string> check_tun_config(std::string_view config_json);

}  // namespace brindlemar_lib::tun
