/*
 * Translates the user's routing options into the core's "routing" and "dns" sections. Rules are
 * matched from top to bottom, so their order carries the meaning: private ranges first, then the
 * user's groups in the chosen order, then a catch-all. The outbound tags written here are the
 * fixed names "proxy", "direct" and "block"; a config whose outbounds are named otherwise needs
 * them replaced afterwards.
 */
#include "brindlemar/routing.h"

#include <string_view>

namespace brindlemar {

// These values are also what read_routing starts from, so changing one changes the meaning of
// stored options that leave the field out.
RoutingConfig empty_routing() {
  RoutingConfig r;
  r.global_proxy = true;
  r.domain_strategy = "IPIfNonMatch";
  r.route_order = "block-proxy-direct";
  return r;
}

Json private_ip_cidrs() {
  static const Json kCidrs =
      Json::array({"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16",
                   "224.0.0.0/4", "255.255.255.255", "::1/128", "fc00::/7", "fe80::/10"});
  return kCidrs;
}

namespace {

Json field_rule(std::string_view tag, std::string_view match, Json list) {
  Json rule = Json::object();
  rule["type"] = "field";
  rule["outboundTag"] = tag;
  rule[std::string(match)] = std::move(list);
  return rule;
}

// A group's rules: the domain rule first, each only for a non-empty list.
void append_group(Json& rules, std::string_view tag, const std::vector<std::string>& sites,
                  const std::vector<std::string>& ips) {
  if (!sites.empty()) rules.push_back(field_rule(tag, "domain", sites));
  if (!ips.empty()) rules.push_back(field_rule(tag, "ip", ips));
}

}  // namespace

Json build_routing_rules(const XrayOpts& opts) {
  const RoutingConfig* routing = opts.routing ? &*opts.routing : nullptr;

  // An unknown strategy text falls back to this value instead of reaching the core.
  std::string strategy = "IPIfNonMatch";
  if (routing && (routing->domain_strategy == "IPIfNonMatch" ||
                  routing->domain_strategy == "IPOnDemand" || routing->domain_strategy == "AsIs")) {
    strategy = routing->domain_strategy;
  }

  Json rules = Json::array();
  rules.push_back(field_rule("direct", "ip", private_ip_cidrs()));

  if (routing) {
    std::string_view order = routing->route_order;
    if (order.empty()) order = "block-proxy-direct";
    // Takes one piece per turn: "direct-block" gives the direct rules, then the block rules, and
    // the proxy lists are left out because no piece names them. Unknown pieces are skipped.
    while (true) {
      const auto dash = order.find('-');
      const std::string_view piece = order.substr(0, dash);
      if (piece == "block") {
        append_group(rules, "block", routing->block_sites, routing->block_ip);
      } else if (piece == "proxy") {
        append_group(rules, "proxy", routing->proxy_sites, routing->proxy_ip);
      } else if (piece == "direct") {
        append_group(rules, "direct", routing->direct_sites, routing->direct_ip);
      }
      if (dash == std::string_view::npos) break;
      order.remove_prefix(dash + 1);
    }
  }

  // Without routing options everything not matched above goes through the proxy.
  const bool via_proxy = !routing || routing->global_proxy;
  Json catch_all = Json::object();
  catch_all["type"] = "field";
  catch_all["outboundTag"] = via_proxy ? "proxy" : "direct";
  catch_all["network"] = "tcp,udp";
  rules.push_back(std::move(catch_all));

  Json out = Json::object();
  out["domainStrategy"] = std::move(strategy);
  out["rules"] = std::move(rules);
  return out;
}

std::optional<Json> build_dns_section(const XrayOpts& opts) {
  if (!opts.routing) return std::nullopt;
  const RoutingConfig& r = *opts.routing;
  if (!r.remote_dns && !r.domestic_dns && r.dns_hosts.empty()) return std::nullopt;

  Json servers = Json::array();
  if (r.remote_dns) servers.push_back(*r.remote_dns);
  if (r.domestic_dns) {
    // With direct sites the domestic server is tied to those domains; without them it is a plain
    // entry. Setting only dns_hosts gives an empty server list.
    if (!r.direct_sites.empty()) {
      Json domestic = Json::object();
      domestic["address"] = *r.domestic_dns;
      domestic["domains"] = r.direct_sites;
      servers.push_back(std::move(domestic));
    } else {
      servers.push_back(*r.domestic_dns);
    }
  }
  Json dns = Json::object();
  dns["hosts"] = r.dns_hosts;
  dns["servers"] = std::move(servers);
  return dns;
}

}  // namespace brindlemar
