#include <gtest/gtest.h>

#include "brindlemar/json.h"
#include "brindlemar/routing.h"
#include "brindlemar/types.h"

namespace brindlemar {
namespace {

std::expected<XrayOpts, std::string> read(std::string_view text) {
  auto json = parse_json_strict(text);
  EXPECT_TRUE(json.has_value()) << text;
  return read_xray_opts(json.value_or(Json()));
}

XrayOpts read_ok(std::string_view text) {
  auto opts = read(text);
  EXPECT_TRUE(opts.has_value()) << text << ": " << (opts ? "" : opts.error());
  return opts.value_or(XrayOpts{});
}

TEST(ReadXrayOpts, EmptyObjectLeavesEveryFieldAbsent) {
  EXPECT_EQ(read_ok("{}"), XrayOpts{});
  EXPECT_EQ(read_ok("[]"), XrayOpts{});
}

TEST(ReadXrayOpts, ReadsEveryFieldByKey) {
  const XrayOpts opts = read_ok(R"({
    "ipPref": "ipv4", "mux": true, "serverIp": "10.0.0.1", "deadDns": ["a", "b"],
    "resolved": {"h": "1.2.3.4"},
    "fragment": {"packets": "tlshello", "length": "100-200", "interval": "10-20"},
    "routing": {"globalProxy": false, "domainStrategy": "AsIs", "routeOrder": "direct",
      "directSites": ["d"], "directIp": ["1.0.0.0/8"], "proxySites": ["p"], "proxyIp": ["2.2.2.2"],
      "blockSites": ["b"], "blockIp": ["3.3.3.3"], "geoipUrl": "gi", "geositeUrl": "gs",
      "remoteDns": "1.1.1.1", "domesticDns": "77.88.8.8", "dnsHosts": {"x": "y"}}
  })");
  EXPECT_EQ(opts.ip_pref, "ipv4");
  EXPECT_EQ(opts.mux, true);
  EXPECT_EQ(opts.server_ip, "10.0.0.1");
  EXPECT_EQ(opts.dead_dns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(opts.resolved, (std::map<std::string, std::string>{{"h", "1.2.3.4"}}));
  EXPECT_EQ(opts.fragment, (Fragment{"tlshello", "100-200", "10-20"}));
  ASSERT_TRUE(opts.routing);
  const RoutingConfig& r = *opts.routing;
  EXPECT_FALSE(r.global_proxy);
  EXPECT_EQ(r.domain_strategy, "AsIs");
  EXPECT_EQ(r.route_order, "direct");
  EXPECT_EQ(r.direct_sites, std::vector<std::string>{"d"});
  EXPECT_EQ(r.direct_ip, std::vector<std::string>{"1.0.0.0/8"});
  EXPECT_EQ(r.proxy_sites, std::vector<std::string>{"p"});
  EXPECT_EQ(r.proxy_ip, std::vector<std::string>{"2.2.2.2"});
  EXPECT_EQ(r.block_sites, std::vector<std::string>{"b"});
  EXPECT_EQ(r.block_ip, std::vector<std::string>{"3.3.3.3"});
  EXPECT_EQ(r.geoip_url, "gi");
  EXPECT_EQ(r.geosite_url, "gs");
  EXPECT_EQ(r.remote_dns, "1.1.1.1");
  EXPECT_EQ(r.domestic_dns, "77.88.8.8");
  EXPECT_EQ(r.dns_hosts, (std::map<std::string, std::string>{{"x", "y"}}));
}

TEST(ReadXrayOpts, MissingRoutingKeysTakeTheDefaults) {
  EXPECT_EQ(read_ok(R"({"routing": {}})").routing, empty_routing());
  EXPECT_EQ(read_ok(R"({"routing": []})").routing, empty_routing());

  RoutingConfig expected = empty_routing();
  expected.global_proxy = false;
  EXPECT_EQ(read_ok(R"({"routing": {"globalProxy": false}})").routing, expected);
  EXPECT_EQ(read_ok(R"({"routing": [false]})").routing, expected);

  expected = empty_routing();
  expected.domain_strategy = "AsIs";
  EXPECT_EQ(read_ok(R"({"routing": [true, "AsIs"]})").routing, expected);
}

TEST(ReadXrayOpts, NullMeansAbsentOnlyForOptionalFields) {
  const XrayOpts opts = read_ok(R"({"ipPref": null, "routing": null, "fragment": null,
      "mux": null, "serverIp": null, "deadDns": null, "resolved": null})");
  EXPECT_EQ(opts, XrayOpts{});

  const XrayOpts dns = read_ok(
      R"({"routing": {"remoteDns": null, "domesticDns": null, "geoipUrl": null,
          "geositeUrl": null}})");
  EXPECT_EQ(dns.routing, empty_routing());
  // The same by position: elements 9 to 12 are the optional texts.
  EXPECT_EQ(read_ok(R"({"routing": [true, "IPIfNonMatch", "block-proxy-direct", [], [], [], [],
      [], [], null, null, null, null]})")
                .routing,
            empty_routing());

  for (const char* key : {"globalProxy", "domainStrategy", "routeOrder", "directSites", "directIp",
                          "proxySites", "proxyIp", "blockSites", "blockIp", "dnsHosts"}) {
    const std::string text = std::string(R"({"routing": {")") + key + R"(": null}})";
    auto opts_or = read(text);
    ASSERT_FALSE(opts_or.has_value()) << key;
    EXPECT_TRUE(opts_or.error().starts_with("invalid type: null, expected ")) << opts_or.error();
  }
  EXPECT_FALSE(read(R"({"routing": [null]})").has_value());
  EXPECT_FALSE(read(R"({"fragment": {"packets": null, "length": "", "interval": ""}})"));
}

TEST(ReadXrayOpts, FragmentForms) {
  EXPECT_EQ(read_ok(R"({"fragment": {"packets": "", "length": "", "interval": ""}})").fragment,
            (Fragment{"", "", ""}));
  EXPECT_EQ(read_ok(R"({"fragment": ["tlshello", "1-3", "5"]})").fragment,
            (Fragment{"tlshello", "1-3", "5"}));

  struct Case {
    const char* opts;
    const char* error;
  };
  const Case cases[] = {
      {R"({"fragment": {"packets": "1", "interval": "2"}})", "missing field `length`"},
      {R"({"fragment": {}})", "missing field `packets`"},
      {R"({"fragment": ["1", "2"]})", "invalid length 2, expected struct Fragment with 3 elements"},
      {R"({"fragment": []})", "invalid length 0, expected struct Fragment with 3 elements"},
      {R"({"fragment": ["1", "2", "3", "4"]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"fragment": "1-3"})", "invalid type: string \"1-3\", expected struct Fragment"},
      {R"({"fragment": {"packets": 1, "length": "", "interval": ""}})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto opts = read(c.opts);
    ASSERT_FALSE(opts.has_value()) << c.opts;
    EXPECT_EQ(opts.error(), c.error) << c.opts;
  }
}

TEST(ReadXrayOpts, NothingIsCoerced) {
  struct Case {
    const char* opts;
    const char* error;
  };
  const Case cases[] = {
      {"null", "invalid type: null, expected struct XrayOpts"},
      {R"("x")", "invalid type: string \"x\", expected struct XrayOpts"},
      {"7", "invalid type: integer `7`, expected struct XrayOpts"},
      {"true", "invalid type: boolean `true`, expected struct XrayOpts"},
      {R"({"mux": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"mux": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"ipPref": 4})", "invalid type: integer `4`, expected a string"},
      {R"({"serverIp": 1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"deadDns": "8.8.8.8"})", "invalid type: string \"8.8.8.8\", expected a sequence"},
      {R"({"deadDns": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"resolved": []})", "invalid type: sequence, expected a map"},
      {R"({"resolved": {"h": null}})", "invalid type: null, expected a string"},
      {R"({"routing": "on"})", "invalid type: string \"on\", expected struct RoutingConfig"},
      {R"({"routing": {"globalProxy": "true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"routing": {"directSites": "ru"}})", "invalid type: string \"ru\", expected a sequence"},
      {R"({"routing": {"dnsHosts": {"a": "1.1.1.1", "b": 2}}})",
       "invalid type: integer `2`, expected a string"},
      {R"({"routing": {"dnsHosts": ["a"]}})", "invalid type: sequence, expected a map"},
      {R"({"routing": {"remoteDns": {}}})", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto opts = read(c.opts);
    ASSERT_FALSE(opts.has_value()) << c.opts;
    EXPECT_EQ(opts.error(), c.error) << c.opts;
  }
}

TEST(ReadXrayOpts, FirstFailingKeyInByteOrderEndsTheRead) {
  struct Case {
    const char* opts;
    const char* error;
  };
  const Case cases[] = {
      // "fragment" sorts before "mux" whatever the order in the text.
      {R"({"mux": "x", "fragment": 5})", "invalid type: integer `5`, expected struct Fragment"},
      // Inside a record too: "blockIp" comes before "routeOrder".
      {R"({"routing": {"routeOrder": 1, "blockIp": 2}})",
       "invalid type: integer `2`, expected a sequence"},
      // A wrong kind before a missing field of the same record wins.
      {R"({"fragment": {"interval": 3}})", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto opts = read(c.opts);
    ASSERT_FALSE(opts.has_value()) << c.opts;
    EXPECT_EQ(opts.error(), c.error) << c.opts;
  }
}

TEST(ReadXrayOpts, UnknownKeysAreIgnoredAtEveryLevel) {
  const XrayOpts opts = read_ok(R"({"Mux": 1, "extra": {"deep": [null]},
      "routing": {"GlobalProxy": "no", "other": null},
      "fragment": {"packets": "a", "length": "b", "interval": "c", "more": 5}})");
  EXPECT_EQ(opts.mux, std::nullopt);
  EXPECT_EQ(opts.routing, empty_routing());
  EXPECT_EQ(opts.fragment, (Fragment{"a", "b", "c"}));
}

TEST(ReadXrayOpts, ArrayFormIsReadByPosition) {
  const XrayOpts two = read_ok(R"(["ipv6", {"globalProxy": false}])");
  EXPECT_EQ(two.ip_pref, "ipv6");
  ASSERT_TRUE(two.routing);
  EXPECT_FALSE(two.routing->global_proxy);
  EXPECT_FALSE(two.fragment || two.mux || two.server_ip || two.dead_dns || two.resolved);

  const XrayOpts seven = read_ok(R"([null, null, ["1", "2", "3"], false, "s", [], {}])");
  EXPECT_EQ(seven.fragment, (Fragment{"1", "2", "3"}));
  EXPECT_EQ(seven.mux, false);
  EXPECT_EQ(seven.server_ip, "s");
  EXPECT_EQ(seven.dead_dns, std::vector<std::string>{});
  EXPECT_EQ(seven.resolved, (std::map<std::string, std::string>{}));

  auto eight = read("[null, null, null, null, null, null, null, null]");
  ASSERT_FALSE(eight.has_value());
  EXPECT_EQ(eight.error(), "invalid length 8, expected fewer elements in array");
  EXPECT_FALSE(read(R"({"routing": [true, "a", "b", [], [], [], [], [], [], null, null, null,
      null, {}, 1]})"));
}

}  // namespace
}  // namespace brindlemar
