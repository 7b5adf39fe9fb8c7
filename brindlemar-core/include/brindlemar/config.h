#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brindlemar/json.h"
#include "brindlemar/types.h"
#include "brindlemar/url.h"

namespace brindlemar {

// ---- The proxy outbound -------------------------------------------------------------------

// The one outbound that carries the user's traffic: the node's saved outbound when it has one,
// else built from its share link by protocol. Built outbounds have no "tag".
std::expected<Json, std::string> build_proxy_outbound(const VpnNode& node);

// A vless, trojan or ss link (scheme in any letter case) or any other text, parsed as the body of
// an http URL. The port keeps an explicit 80.
std::expected<HttpUrl, std::string> link_to_http_url(std::string_view link);

// The JSON carried Base64-encoded in a vmess link, of any kind.
std::expected<Json, std::string> decode_vmess_json(std::string_view link);

// Leading white space, an optional sign, a run of ASCII digits; whatever follows is ignored.
std::optional<std::int64_t> parse_leading_int(std::string_view text);

// None for an absent text, a text that is not JSON, or a blank value.
std::optional<Json> parse_optional_json(const std::optional<std::string>& text);

// ---- The document ------------------------------------------------------------------------

// "true" in any ASCII letter case, nothing else.
bool is_true_ignore_case(std::string_view text);

// `allow_insecure` when given, else the "insecure" parameter when present.
std::optional<std::string> insecure_param_fallback(
    std::optional<std::string> allow_insecure, const std::map<std::string, std::string>& params);

// The complete Xray configuration for one node: node mode around build_proxy_outbound, or the
// provider's full configuration merged with the local inbounds. An api_port of 0 means no
// statistics interface.
std::expected<Json, std::string> generate_xray_config(const VpnNode& node, std::uint16_t socks_port,
                                                      std::uint16_t http_port,
                                                      const std::string& listen,
                                                      std::uint16_t api_port, const XrayOpts& opts);

// A provider's full configuration with the program's inbounds, statistics interface and, when the
// provider has no routing, the user's routing lists pointed at the provider's outbounds.
std::expected<Json, std::string> merge_provider_config(Json config, std::uint16_t socks_port,
                                                       std::uint16_t http_port,
                                                       const std::string& listen,
                                                       std::uint16_t api_port,
                                                       const XrayOpts& opts);

// Tag of the TUN mode's DNS inbound, outbound and rule.
inline constexpr std::string_view kTunDnsTag = "brindlemar-tun-dns";

// Adds the TUN mode's local DNS inbound (127.0.0.1:10856), a DNS outbound and a first rule joining
// them. On failure after the first checks the document is partly changed; callers discard it.
std::expected<void, std::string> add_tunnel_dns(Json& document);

}  // namespace brindlemar
