#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brindlemar/json.h"

namespace brindlemar {

// Parameters of a korvantide link.
struct KorvantideParams {
  std::string token;  // the link's user name, percent-decoded
  std::string sni;
  std::string cc;                           // exactly "cubic" or "brutal"
  std::uint32_t max_streams = 256;          // never 0
  std::optional<std::uint64_t> brutal_bps;  // only with cc "brutal" and a rate above 0

  bool operator==(const KorvantideParams&) const = default;
};

// One server node, as the share-link parser and the node record build it.
struct VpnNode {
  std::string id;
  std::string name;
  std::string address;
  std::string protocol;
  std::optional<std::string> transport;  // short display label, see transport_of
  std::optional<KorvantideParams> korvantide;
  std::string raw_link;  // the link exactly as given
  // JSON texts carried over from the node record.
  std::optional<std::string> outbound;
  std::optional<std::string> provider_dns;
  std::optional<std::string> provider_routing;
  std::optional<std::string> provider_observatory;
  std::optional<std::string> provider_config;
  std::uint16_t port = 0;

  // The node for a link that cannot be read: name "Unsupported Link", protocol "unknown".
  static VpnNode unsupported(std::string id, std::string raw_link);

  bool operator==(const VpnNode&) const = default;
};

// TLS fragmentation settings, kept exactly as given (empty texts included).
struct Fragment {
  std::string packets;
  std::string length;
  std::string interval;

  bool operator==(const Fragment&) const = default;
};

// Routing lists and choices; JSON keys are the camelCase forms of the field names.
struct RoutingConfig {
  bool global_proxy = true;
  std::string domain_strategy;
  std::string route_order;
  std::vector<std::string> direct_sites;
  std::vector<std::string> direct_ip;
  std::vector<std::string> proxy_sites;
  std::vector<std::string> proxy_ip;
  std::vector<std::string> block_sites;
  std::vector<std::string> block_ip;
  std::optional<std::string> geoip_url;
  std::optional<std::string> geosite_url;
  std::optional<std::string> remote_dns;
  std::optional<std::string> domestic_dns;
  std::map<std::string, std::string> dns_hosts;

  bool operator==(const RoutingConfig&) const = default;
};

// The connect options; JSON keys ipPref, routing, fragment, mux, serverIp, deadDns, resolved.
struct XrayOpts {
  std::optional<std::string> ip_pref;
  std::optional<RoutingConfig> routing;
  std::optional<Fragment> fragment;
  std::optional<bool> mux;
  std::optional<std::string> server_ip;
  std::optional<std::vector<std::string>> dead_dns;
  std::optional<std::map<std::string, std::string>> resolved;

  bool operator==(const XrayOpts&) const = default;
};

// Reads the connect options from an object (by key, in byte order) or an array (by position).
// The first failure ends the read; its text names the offending value and the expected kind.
std::expected<XrayOpts, std::string> read_xray_opts(const Json& value);

}  // namespace brindlemar
