/*
 * Pins the routing and DNS sections of an Xray configuration down to their exact JSON. The tests
 * fill a RoutingConfig, wrap it in XrayOpts and hand it to build_routing_rules or
 * build_dns_section. Results are compared either as text from dump_json, which fixes key order and
 * spacing too, or as the short strings that middle_rules makes from the rules between the first
 * and the last.
 */
#include "brindlemar/routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlemar {
namespace {

// Held as text, so a change in the order of the ranges fails the tests just as a missing range
// does. Its ten entries agree with the count expected of private_ip_cidrs() below.
constexpr const char* kPrivateRule =
    R"({"ip":["127.0.0.0/8","10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","169.254.0.0/16",)"
    R"("224.0.0.0/4","255.255.255.255","::1/128","fc00::/7","fe80::/10"],)"
    R"("outboundTag":"direct","type":"field"})";

XrayOpts with_routing(RoutingConfig r) {
  XrayOpts opts;
  opts.routing = std::move(r);
  return opts;
}

// Each entry is unique to its list, so a rule built from the wrong list shows up in the result:
// block_ip must come out as "block:ip:bi".
RoutingConfig all_lists_filled() {
  RoutingConfig r = empty_routing();
  r.block_sites = {"bs"};
  r.block_ip = {"bi"};
  r.proxy_sites = {"ps"};
  r.proxy_ip = {"pi"};
  r.direct_sites = {"ds"};
  r.direct_ip = {"di"};
  return r;
}

// The rules between the private-network rule and the catch-all, as "tag:match:first entry".
std::vector<std::string> middle_rules(const Json& routing) {
  const Json& rules = routing.at("rules");
  EXPECT_GE(rules.size(), 2u);
  EXPECT_EQ(dump_json(rules.front()), kPrivateRule);
  EXPECT_EQ(rules.back().at("network"), "tcp,udp");
  std::vector<std::string> out;
  // Skips the private-network rule and stops before the catch-all, so a section of just those two
  // rules gives an empty vector.
  for (std::size_t i = 1; i + 1 < rules.size(); ++i) {
    const Json& rule = rules[i];
    EXPECT_EQ(rule.at("type"), "field");
    // Three fields leave room for type, outboundTag and one match. Xray needs all conditions of a
    // rule to hold, so a rule with both domain and ip would match less than two separate rules do;
    // such a rule fails here.
    EXPECT_EQ(rule.size(), 3u);
    const std::string match = rule.contains("domain") ? "domain" : "ip";
    out.push_back(rule.at("outboundTag").get<std::string>() + ":" + match + ":" +
                  rule.at(match).at(0).get<std::string>());
  }
  return out;
}

TEST(BuildRoutingRules, AbsentRoutingSerialisesAsTheFixedSection) {
  const std::string expected = std::string(R"({"domainStrategy":"IPIfNonMatch","rules":[)") +
                               kPrivateRule +
                               R"(,{"network":"tcp,udp","outboundTag":"proxy","type":"field"}]})";
  EXPECT_EQ(dump_json(build_routing_rules(XrayOpts{})), expected);
  // A routing with nothing filled in must give the same text as no routing at all.
  EXPECT_EQ(dump_json(build_routing_rules(with_routing(empty_routing()))), expected);
  EXPECT_EQ(private_ip_cidrs().size(), 10u);
}

TEST(BuildRoutingRules, DomainStrategyOnlyFromTheAllowedList) {
  // The match is exact: "asis" and "AsIs " are not corrected to AsIs but fall back to
  // IPIfNonMatch.
  const std::pair<const char*, const char*> cases[] = {
      {"AsIs", "AsIs"},         {"IPOnDemand", "IPOnDemand"},   {"IPIfNonMatch", "IPIfNonMatch"},
      {"asis", "IPIfNonMatch"}, {"AsIs ", "IPIfNonMatch"},      {"UseIP", "IPIfNonMatch"},
      {"", "IPIfNonMatch"},     {"IPONDEMAND", "IPIfNonMatch"},
  };
  for (const auto& [given, want] : cases) {
    RoutingConfig r = empty_routing();
    r.domain_strategy = given;
    EXPECT_EQ(build_routing_rules(with_routing(r)).at("domainStrategy"), want) << given;
  }
}

TEST(BuildRoutingRules, GroupsFollowTheRouteOrder) {
  using V = std::vector<std::string>;
  const V block = {"block:domain:bs", "block:ip:bi"};
  const V proxy = {"proxy:domain:ps", "proxy:ip:pi"};
  const V direct = {"direct:domain:ds", "direct:ip:di"};
  auto join = [](std::initializer_list<V> groups) {
    V out;
    for (const auto& g : groups) out.insert(out.end(), g.begin(), g.end());
    return out;
  };
  // The order is cut at each "-", and only the exact words block, proxy and direct add rules. "
  // block-direct" gives " block", which is unknown, and "direct", so just the direct pair remains.
  // A repeated word repeats its rules, and a text with no known word gives none rather than the
  // default order.
  const std::pair<const char*, V> cases[] = {
      {"block-proxy-direct", join({block, proxy, direct})},
      {"", join({block, proxy, direct})},
      {"direct-block", join({direct, block})},
      {"proxy-proxy", join({proxy, proxy})},
      {"block--direct", join({block, direct})},
      {"-direct-", direct},
      {"Block-PROXY-Direct", {}},
      {"block proxy direct", {}},
      {"block,direct", {}},
      {" block-direct", direct},
      {"bogus", {}},
  };
  for (const auto& [order, want] : cases) {
    RoutingConfig r = all_lists_filled();
    r.route_order = order;
    EXPECT_EQ(middle_rules(build_routing_rules(with_routing(r))), want) << '"' << order << '"';
  }
}

TEST(BuildRoutingRules, RulesOnlyForNonEmptyListsCopiedAsGiven) {
  RoutingConfig r = empty_routing();
  r.block_ip = {"1.2.3.4", "1.2.3.4", "", " x "};
  const Json routing = build_routing_rules(with_routing(r));
  // The three are the private networks, the one filled list and the catch-all.
  ASSERT_EQ(routing.at("rules").size(), 3u);
  EXPECT_EQ(dump_json(routing.at("rules")[1]),
            R"({"ip":["1.2.3.4","1.2.3.4",""," x "],"outboundTag":"block","type":"field"})");
}

TEST(BuildRoutingRules, CatchAllGoesDirectWithoutGlobalProxy) {
  RoutingConfig r = empty_routing();
  r.global_proxy = false;
  EXPECT_EQ(dump_json(build_routing_rules(with_routing(r)).at("rules").back()),
            R"({"network":"tcp,udp","outboundTag":"direct","type":"field"})");
}

TEST(BuildDnsSection, NothingWithoutDnsSettings) {
  EXPECT_EQ(build_dns_section(XrayOpts{}), std::nullopt);
  RoutingConfig r = all_lists_filled();  // lists alone make no DNS section
  EXPECT_EQ(build_dns_section(with_routing(r)), std::nullopt);
}

TEST(BuildDnsSection, TheFourShapes) {
  struct Case {
    const char* name;
    std::optional<std::string> remote;
    std::optional<std::string> domestic;
    std::vector<std::string> direct_sites;
    std::map<std::string, std::string> hosts;
    const char* want;
  };
  // Beside a remote server, the domestic one becomes an object limited to the direct sites; on its
  // own and without sites it is a plain address. Direct sites without a domestic server add
  // nothing, so the hosts-only case has no servers. Its hosts come out with a.lan first because
  // std::map sorts its keys.
  const Case cases[] = {
      {"remote only", "1.1.1.1", {}, {}, {}, R"({"hosts":{},"servers":["1.1.1.1"]})"},
      {"remote empty", "", {}, {}, {}, R"({"hosts":{},"servers":[""]})"},
      {"remote and domestic with direct sites",
       "1.1.1.1",
       "77.88.8.8",
       {"ru", "su"},
       {},
       R"({"hosts":{},"servers":["1.1.1.1",{"address":"77.88.8.8","domains":["ru","su"]}]})"},
      {"domestic without direct sites",
       {},
       "77.88.8.8",
       {},
       {},
       R"({"hosts":{},"servers":["77.88.8.8"]})"},
      {"hosts only",
       {},
       {},
       {"ru"},
       {{"b.lan", "10.0.0.2"}, {"a.lan", "10.0.0.1"}},
       R"({"hosts":{"a.lan":"10.0.0.1","b.lan":"10.0.0.2"},"servers":[]})"},
  };
  for (const auto& c : cases) {
    RoutingConfig r = empty_routing();
    r.remote_dns = c.remote;
    r.domestic_dns = c.domestic;
    r.direct_sites = c.direct_sites;
    r.dns_hosts = c.hosts;
    const auto dns = build_dns_section(with_routing(r));
    // Fatal, because the next line dereferences dns; a failure also skips the remaining cases.
    ASSERT_TRUE(dns.has_value()) << c.name;
    EXPECT_EQ(dump_json(*dns), c.want) << c.name;
  }
}

}  // namespace
}  // namespace brindlemar
