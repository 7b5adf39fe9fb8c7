#pragma once

#include <optional>

#include "brindlemar/json.h"
#include "brindlemar/types.h"

namespace brindlemar {

// The routing defaults: global proxy on, "IPIfNonMatch", "block-proxy-direct", nothing else.
RoutingConfig empty_routing();

// The ten private and reserved networks that always go direct.
Json private_ip_cidrs();

// The Xray "routing" object: {domainStrategy, rules}.
Json build_routing_rules(const XrayOpts& opts);

// The Xray "dns" object {hosts, servers}, or nothing when the options set no DNS at all.
std::optional<Json> build_dns_section(const XrayOpts& opts);

}  // namespace brindlemar
