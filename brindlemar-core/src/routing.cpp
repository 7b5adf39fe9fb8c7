#include "brindlemar/routing.h"

#include <string_view>

namespace brindlemar {

RoutingConfig empty_routing() {
  RoutingConfig r;
  r.global_proxy = true;
  r.domain_strategy = "IPIfNonMatch";
  r.route_order = "block-proxy-direct";
  return r;
}

Json private_ip_cidrs() {
  return Json::array({"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
                      "169.254.0.0/16", "224.0.0.0/4", "255.255.255.255", "::1/128", "fc00::/7",
                      "fe80::/10"});
}

namespace {

Json field_rule(std::string_view tag, std::string_view match,
                const std::vector<std::string>& list) {
  return Json{{"type", "field"}, {"outboundTag", tag}, {std::string(match), list}};
}

// A group's rules: the domain rule first, each only for a non-empty list.
Json group_rules(std::string_view tag, const std::vector<std::string>& sites,
                 const std::vector<std::string>& ips) {
  Json rules = Json::array();
  if (!sites.empty()) rules.push_back(field_rule(tag, "domain", sites));
  if (!ips.empty()) rules.push_back(field_rule(tag, "ip", ips));
  return rules;
}

}  // namespace

Json build_routing_rules(const XrayOpts& opts) {
  const RoutingConfig* routing = opts.routing ? &*opts.routing : nullptr;

  std::string strategy = "IPIfNonMatch";
  if (routing && (routing->domain_strategy == "IPIfNonMatch" ||
                  routing->domain_strategy == "IPOnDemand" || routing->domain_strategy == "AsIs")) {
    strategy = routing->domain_strategy;
  }

  Json rules = Json::array();
  rules.push_back(Json{{"type", "field"}, {"outboundTag", "direct"}, {"ip", private_ip_cidrs()}});

  if (routing) {
    const Json block = group_rules("block", routing->block_sites, routing->block_ip);
    const Json proxy = group_rules("proxy", routing->proxy_sites, routing->proxy_ip);
    const Json direct = group_rules("direct", routing->direct_sites, routing->direct_ip);
    std::string_view order = routing->route_order;
    if (order.empty()) order = "block-proxy-direct";
    while (true) {
      const auto dash = order.find('-');
      const std::string_view piece = order.substr(0, dash);
      const Json* group = piece == "block"    ? &block
                          : piece == "proxy"  ? &proxy
                          : piece == "direct" ? &direct
                                              : nullptr;
      if (group) {
        for (const auto& rule : *group) rules.push_back(rule);
      }
      if (dash == std::string_view::npos) break;
      order.remove_prefix(dash + 1);
    }
  }

  const bool via_proxy = !routing || routing->global_proxy;
  rules.push_back(Json{
      {"type", "field"}, {"outboundTag", via_proxy ? "proxy" : "direct"}, {"network", "tcp,udp"}});
  return Json{{"domainStrategy", strategy}, {"rules", std::move(rules)}};
}

std::optional<Json> build_dns_section(const XrayOpts& opts) {
  if (!opts.routing) return std::nullopt;
  const RoutingConfig& r = *opts.routing;
  if (!r.remote_dns && !r.domestic_dns && r.dns_hosts.empty()) return std::nullopt;

  Json servers = Json::array();
  if (r.remote_dns) servers.push_back(*r.remote_dns);
  if (r.domestic_dns) {
    if (!r.direct_sites.empty()) {
      servers.push_back(Json{{"address", *r.domestic_dns}, {"domains", r.direct_sites}});
    } else {
      servers.push_back(*r.domestic_dns);
    }
  }
  Json hosts = Json::object();
  for (const auto& [name, value] : r.dns_hosts) hosts[name] = value;
  return Json{{"hosts", std::move(hosts)}, {"servers", std::move(servers)}};
}

}  // namespace brindlemar
