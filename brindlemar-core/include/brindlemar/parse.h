#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "brindlemar/types.h"

namespace brindlemar {

// Reads a share link (vmess, vless, trojan, ss, korvantide, hysteria2/hy2). Never fails: a link it
// cannot read gives VpnNode::unsupported(id, link).
VpnNode parse_proxy_link(std::string link, std::string id);

// Short display label of a transport: "WS", "HTTP/2", "gRPC", "mKCP", "XHTTP", "TLS", "Reality"
// or "TCP".
std::string transport_of(std::optional<std::string_view> network,
                         std::optional<std::string_view> security);

// A Shadowsocks link in the legacy form, "ss://" + Base64 of "method:password@host:port" (then an
// optional "?query" and "#name"), rewritten in the SIP002 form that reads to the same node; none
// for every other text. The "ss://" prefix is matched in any letter case.
std::optional<std::string> sip002_of_legacy_shadowsocks(std::string_view link);

// Base64 in the standard or URL-safe alphabet (or a mixture), padding optional.
std::optional<std::string> normalize_and_decode_base64(std::string_view text);

// The decoded text when `text` is Base64, otherwise `text` unchanged.
std::string decode_base64_safe(std::string text);

}  // namespace brindlemar
