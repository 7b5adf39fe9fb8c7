/*
 * Checks the JSON document that the generator builds from a node, its share link, texts saved from
 * a provider and the user's options. Two small helpers fix the ports and the listen address, so a
 * case states only the inputs it varies; one returns the whole document or its error, the other
 * just the first outbound. The cases then compare single values by JSON pointer, or whole sections
 * where an extra key must also count as a failure. Outbounds, inbounds and rules are addressed by
 * index, so their order in the document is part of what is tested.
 */
#include <gtest/gtest.h>

#include "brindlemar/config.h"
#include "brindlemar/parse.h"
#include "brindlemar/routing.h"
#include "test_nodes.h"

namespace brindlemar {
namespace {

// The default API port switches the statistics sections on and puts an API rule at the front of
// the routing rules. Pass 0 to get a document without them, which moves the later rules up by one.
std::expected<Json, std::string> gen(const VpnNode& node, const XrayOpts& opts = {},
                                     std::uint16_t api_port = 10085) {
  return generate_xray_config(node, 10808, 10809, "127.0.0.1", api_port, opts);
}

// ASSERT macros need a void function, so a failed generation is recorded with EXPECT and a null
// Json is returned. The caller carries on with that null, but the test has already failed.
Json proxy_of(const VpnNode& node, const XrayOpts& opts = {}) {
  auto doc = gen(node, opts);
  EXPECT_TRUE(doc.has_value()) << doc.error();
  return doc ? (*doc)["outbounds"][0] : Json();
}

// Only letter case is ignored. Surrounding spaces, the prefix "tru" and other affirmative
// spellings such as "1" are all refused.
TEST(IsTrueIgnoreCase, Table) {
  for (const char* yes : {"true", "TRUE", "tRuE"}) EXPECT_TRUE(is_true_ignore_case(yes)) << yes;
  for (const char* no : {"yes", "1", "true ", " true", "", "tru"}) {
    EXPECT_FALSE(is_true_ignore_case(no)) << no;
  }
}

// The first argument wins by being present, not by being truthy: "0" beats insecure=1 in the map.
// The map is consulted only for nullopt, and when it lacks the key too the result stays nullopt.
TEST(InsecureParamFallback, FirstKeyWins) {
  const std::map<std::string, std::string> q = {{"insecure", "1"}};
  EXPECT_EQ(insecure_param_fallback(std::string("0"), q), "0");
  EXPECT_EQ(insecure_param_fallback(std::nullopt, q), "1");
  EXPECT_EQ(insecure_param_fallback(std::nullopt, {}), std::nullopt);
}

// What the link adds to, or changes in, the outbound the builder made: the JSON pointer of the
// value, and the value expected there (null: the key must be absent).
TEST(LinkParameters, LayeredOverTheBuiltOutbound) {
  struct Case {
    const char* protocol;
    const char* link;
    const char* pointer;
    // Because null stands for absence, a row cannot ask for a key that is present with the value
    // null.
    Json want;
  };
  // An empty parameter and a missing one often differ. For grpc, "authority=" writes an empty
  // string while no authority writes no key, and "mode=gun" writes multiMode false while a bare
  // type=grpc writes none. Values are percent-decoded first, so i%40d becomes i@d. An alpn of
  // h2,,http%2F1.1 is split at the commas and loses its empty piece, leaving two entries. Trojan
  // rows get tlsSettings without asking for security, whereas a vless link needs security=tls
  // before its alpn has anywhere to go.
  const Case cases[] = {
      {"vless", "vless://i%40d@h", "/settings/vnext/0/users/0/id", "i@d"},
      {"vless", "vless://id@h?encryption=mlkem", "/settings/vnext/0/users/0/encryption", "mlkem"},
      {"vless", "vless://id@h?encryption=", "/settings/vnext/0/users/0/encryption", "none"},
      {"trojan", "trojan://p%20w%2B@h", "/settings/servers/0/password", "p w+"},
      {"vless", "vless://id@h?security=tls&alpn=h2,,http%2F1.1", "/streamSettings/tlsSettings/alpn",
       Json::array({"h2", "http/1.1"})},
      {"trojan", "trojan://p@h?alpn=", "/streamSettings/tlsSettings/alpn", Json::array()},
      {"vless", "vless://id@h?alpn=h2", "/streamSettings/tlsSettings", nullptr},
      {"trojan", "trojan://p@h?allowInsecure=TRUE", "/streamSettings/tlsSettings/allowInsecure",
       true},
      {"trojan", "trojan://p@h?allowInsecure=0&insecure=1",
       "/streamSettings/tlsSettings/allowInsecure", false},
      {"trojan", "trojan://p@h?insecure=1", "/streamSettings/tlsSettings/allowInsecure", true},
      {"trojan", "trojan://p@h?allowInsecure=yes", "/streamSettings/tlsSettings/allowInsecure",
       false},
      {"trojan", "trojan://p@h", "/streamSettings/tlsSettings/allowInsecure", nullptr},
      {"trojan", "trojan://p@h?ech=", "/streamSettings/tlsSettings/echConfigList", ""},
      {"vless", "vless://id@h?security=reality&pqv=abc",
       "/streamSettings/realitySettings/mldsa65Verify", "abc"},
      {"vless", "vless://id@h?security=tls&pqv=abc", "/streamSettings/realitySettings", nullptr},
      {"vless", "vless://id@h?type=xhttp&extra=%7B%22a%22%3A1%7D&mode=packet-up&host=x",
       "/streamSettings/xhttpSettings",
       Json::parse(R"({"extra":{"a":1},"host":"x","mode":"packet-up","path":"/"})")},
      {"vless", "vless://id@h?type=xhttp&extra=", "/streamSettings/xhttpSettings",
       Json::parse(R"({"host":"","mode":"auto","path":"/"})")},
      // The builder knows no splithttp; the link settings do.
      {"vless", "vless://id@h?type=splithttp&path=%2Fs", "/streamSettings/xhttpSettings",
       Json::parse(R"({"host":"","mode":"auto","path":"/s"})")},
      {"trojan", "trojan://p@h?type=xhttp&extra=%7B%7D", "/streamSettings/xhttpSettings/extra",
       Json::object()},
      {"vless", "vless://id@h?type=grpc&mode=gun&authority=", "/streamSettings/grpcSettings",
       Json::parse(R"({"authority":"","multiMode":false,"serviceName":""})")},
      {"trojan", "trojan://p@h?type=grpc&mode=multi&serviceName=s", "/streamSettings/grpcSettings",
       Json::parse(R"({"multiMode":true,"serviceName":"s"})")},
      {"vless", "vless://id@h?type=grpc", "/streamSettings/grpcSettings/multiMode", nullptr},
      {"vless", "vless://id@h?type=httpupgrade&host=c&path=", "/streamSettings/httpupgradeSettings",
       Json::parse(R"({"host":"c","path":"/"})")},
      {"trojan", "trojan://p@h?packetEncoding=", "/settings/packetEncoding", ""},
      // Builder and link settings both read the last of repeated pairs.
      {"vless", "vless://id@h?type=ws&type=grpc", "/streamSettings/network", "grpc"},
      {"vless", "vless://id@h?flow=a&flow=b-vision", "/settings/vnext/0/users/0/flow", "b-vision"},
  };
  for (const auto& c : cases) {
    const Json proxy = proxy_of(node_of(c.protocol, c.link));
    const Json::json_pointer ptr(c.pointer);
    if (c.want.is_null()) {
      EXPECT_FALSE(proxy.contains(ptr)) << c.link << " " << c.pointer;
    } else {
      // This must stop the test, since at() throws when the pointer leads nowhere. The rows after
      // a missing key are therefore not run.
      ASSERT_TRUE(proxy.contains(ptr)) << c.link << " " << c.pointer;
      EXPECT_EQ(proxy.at(ptr), c.want) << c.link << " " << c.pointer;
    }
  }
}

// A flow the core does not know makes it refuse the whole document, so only vision flows stay.
TEST(LinkParameters, FlowOnlyWhenVision) {
  // A null here again means that no flow key may exist. The kept -udp443 variant shows that
  // "vision" need not end the name, and b-vision in the table above shows that the xtls-rprx-
  // prefix is not required.
  const std::pair<const char*, Json> cases[] = {
      {"vless://id@h?flow=xtls-rprx-direct", nullptr},
      {"vless://id@h?flow=xtls-rprx-origin&security=tls", nullptr},
      {"vless://id@h?flow=", nullptr},
      {"vless://id@h", nullptr},
      {"vless://id@h?flow=xtls-rprx-vision", "xtls-rprx-vision"},
      {"vless://id@h?flow=xtls-rprx-vision-udp443", "xtls-rprx-vision-udp443"},
  };
  const Json::json_pointer flow("/settings/vnext/0/users/0/flow");
  for (const auto& [link, want] : cases) {
    const Json proxy = proxy_of(node_of("vless", link));
    if (want.is_null()) {
      EXPECT_FALSE(proxy.contains(flow)) << link;
    } else {
      // Reading with a null default turns a missing flow into a plain mismatch that names the
      // link, where at() would throw.
      EXPECT_EQ(proxy.value(flow, Json()), want) << link;
    }
  }
}

// The share-link parser reads the first of repeated pairs, the generator the last.
TEST(LinkParameters, ParserReadsFirstPairGeneratorReadsLast) {
  // Both parameters are repeated with conflicting values, so each reader's choice shows: the
  // parser reports WS from the first type, while the generator takes grpc and none from the last
  // pairs.
  const std::string link = "vless://id@h?type=ws&type=grpc&security=tls&security=none";
  const VpnNode parsed = parse_proxy_link(link, "t");
  EXPECT_EQ(parsed.transport, "WS");
  const Json proxy = proxy_of(node_of("vless", link));
  EXPECT_EQ(proxy["streamSettings"]["network"], "grpc");
  EXPECT_EQ(proxy["streamSettings"]["security"], "none");
}

TEST(LinkParameters, NotAppliedToSavedOutboundsOrOtherProtocols) {
  // The link carries an escaped id and a packetEncoding, both of which would show up if link
  // settings were applied. The saved outbound must come out as stored, with only the proxy tag
  // added.
  VpnNode saved = node_of("vless", "vless://i%40d@h?packetEncoding=xudp");
  saved.outbound = R"({"protocol":"vless","settings":{}})";
  EXPECT_EQ(proxy_of(saved), Json::parse(R"({"protocol":"vless","settings":{},"tag":"proxy"})"));
  // The same packetEncoding parameter does reach the settings of a trojan outbound, so its absence
  // here comes from the protocol.
  VpnNode ss = node_of("shadowsocks", "ss://m%3Ap@h:1?packetEncoding=xudp");
  EXPECT_FALSE(proxy_of(ss)["settings"].contains("packetEncoding"));
}

TEST(GenerateXrayConfig, ErrorsInTheOrderTheyAreChecked) {
  struct Case {
    std::optional<std::string> provider_config;
    const char* protocol;
    const char* link;
    std::string want;
  };
  // Several rows hold two faults, and the expected text tells which check runs first. A broken
  // provider config on a hysteria2 node reports the config, and hysteria2 with a bad extra reports
  // the protocol. The extra %5B%5D decodes to [], which is valid JSON but not an object. Two
  // expected texts come from the parsers themselves, so rewording those messages does not break
  // the table.
  const Case cases[] = {
      {"{", "hysteria2", "",
       "Повреждён полный конфиг провайдера: " + parse_json_strict("{").error()},
      {"null", "hysteria2", "", "В полном конфиге провайдера отсутствуют outbounds"},
      {"[]", "vless", "", "В полном конфиге провайдера отсутствуют outbounds"},
      {R"({"outbounds":[]})", "vless", "", "В полном конфиге провайдера отсутствуют outbounds"},
      {R"({"outbounds":{"a":1}})", "vless", "",
       "В полном конфиге провайдера отсутствуют outbounds"},
      {std::nullopt, "hysteria2", "vless://id@h?type=xhttp&extra=1",
       "Hysteria2 требует ядра sing-box — этот протокол xray не поддерживает. Выберите сервер "
       "VLESS / VMess / Trojan / Shadowsocks."},
      {std::nullopt, "vless", "", parse_http_url("http://").error()},
      {std::nullopt, "vless", "vless://id@h?type=xhttp&extra=%5B%5D",
       "XHTTP extra должен быть JSON-объектом"},
      {std::nullopt, "trojan", "trojan://p@h?type=splithttp&extra=nojson",
       "XHTTP extra должен быть JSON-объектом"},
  };
  for (const auto& c : cases) {
    VpnNode node = node_of(c.protocol, c.link);
    node.provider_config = c.provider_config;
    auto doc = gen(node);
    // Reading error() from a result that holds a document is undefined behaviour, so the test has
    // to stop here when generation unexpectedly succeeds.
    ASSERT_FALSE(doc.has_value()) << c.want;
    EXPECT_EQ(doc.error(), c.want);
  }
  // Provider mode hands the merge's own failures on.
  VpnNode node = node_of("vless", "");
  // The only outbound has no tag, and with global_proxy off the merge needs one, so generation has
  // to fail.
  node.provider_config = R"({"outbounds":[{"protocol":"freedom"}]})";
  XrayOpts opts;
  opts.routing = empty_routing();
  opts.routing->global_proxy = false;
  EXPECT_EQ(gen(node, opts).error(), "Для роутинга из заголовка нужен tag основного outbound");
}

TEST(GenerateXrayConfig, StatisticsOnlyWithAnApiPort) {
  // Port 0 removes the three statistics sections, the third inbound and the leading API rule,
  // which is why the direct rule is found at index 0.
  auto doc = gen(node_of("trojan", "trojan://p@h"), {}, 0);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  for (const char* key : {"api", "stats", "policy"}) EXPECT_FALSE(doc->contains(key)) << key;
  EXPECT_EQ((*doc)["inbounds"].size(), 2u);
  EXPECT_EQ((*doc)["routing"]["rules"][0]["outboundTag"], "direct");

  // Zero means "off" only for the API port. An HTTP port of 0 still yields an http-in inbound with
  // that port written out.
  auto zero_http =
      generate_xray_config(node_of("trojan", "trojan://p@h"), 10808, 0, "0.0.0.0", 10085, {});
  ASSERT_TRUE(zero_http.has_value());
  EXPECT_EQ((*zero_http)["inbounds"][1]["tag"], "http-in");
  EXPECT_EQ((*zero_http)["inbounds"][1]["port"], 0);
  EXPECT_EQ((*zero_http)["inbounds"][1]["listen"], "0.0.0.0");
  EXPECT_EQ((*zero_http)["inbounds"][2]["listen"], "127.0.0.1");
}

TEST(GenerateXrayConfig, DirectOutboundFollowsIpPreference) {
  // The preference is matched exactly, so "IPv4" with capitals falls back to AsIs just like an
  // empty or missing value.
  const std::pair<std::optional<std::string>, const char*> cases[] = {{"ipv4", "UseIPv4"},
                                                                      {"ipv6", "UseIPv6"},
                                                                      {"IPv4", "AsIs"},
                                                                      {"", "AsIs"},
                                                                      {std::nullopt, "AsIs"}};
  for (const auto& [pref, want] : cases) {
    XrayOpts opts;
    opts.ip_pref = pref;
    auto doc = gen(node_of("trojan", "trojan://p@h"), opts);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["outbounds"][1]["settings"]["domainStrategy"], want);
  }
}

TEST(GenerateXrayConfig, FragmentAndMuxFinishTheProxyOutbound) {
  XrayOpts opts;
  // Empty fields select the built-in values, which the fragment outbound below must show as 1-3,
  // 50-100 and 10-20.
  opts.fragment = Fragment{"", "", ""};
  opts.mux = false;
  VpnNode saved = node_of("vless", "");
  // The existing mark has to survive: dialerProxy is added inside the saved sockopt rather than
  // replacing it.
  saved.outbound = R"({"streamSettings":{"sockopt":{"mark":5}}})";
  auto doc = gen(saved, opts);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ((*doc)["outbounds"][0],
            Json::parse(R"({"streamSettings":{"sockopt":{"dialerProxy":"fragment","mark":5}},
                            "tag":"proxy"})"));
  // The fragment outbound comes after the three that are present in every mode without it, so it
  // sits at index 3 and does not shift the others.
  EXPECT_EQ((*doc)["outbounds"][3],
            Json::parse(R"({"protocol":"freedom","tag":"fragment","settings":{"fragment":
                            {"packets":"1-3","length":"50-100","interval":"10-20"}}})"));

  // The fragment option is still set, but streamSettings that is not an object cannot take a
  // sockopt and is left as it was. The saved mux, by contrast, is replaced whole.
  saved.outbound = R"({"streamSettings":"x","mux":{"enabled":false}})";
  opts.mux = true;
  const Json proxy = proxy_of(saved, opts);
  EXPECT_EQ(proxy["streamSettings"], "x");
  EXPECT_EQ(proxy["mux"], Json::parse(R"({"enabled":true,"concurrency":8})"));

  // Without the option: no fragment outbound, no dialer.
  auto plain = gen(node_of("shadowsocks", "ss://m%3Ap@h:1"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)["outbounds"].size(), 3u);
  EXPECT_FALSE((*plain)["outbounds"][0].contains("streamSettings"));
  // The reset drops mux, so only the fragment option acts. This shadowsocks outbound had no
  // streamSettings, as checked just above, and one is created to hold the dialer.
  opts = {};
  opts.fragment = Fragment{"a", "b", "c"};
  EXPECT_EQ(proxy_of(node_of("shadowsocks", "ss://m%3Ap@h:1"), opts)["streamSettings"],
            Json::parse(R"({"sockopt":{"dialerProxy":"fragment"}})"));
}

TEST(GenerateXrayConfig, ProviderSectionsInNodeMode) {
  VpnNode node = node_of("trojan", "trojan://p@h");
  // The rules mix a normal one, one with an empty type and two that are not objects, to pin down
  // how each is normalised.
  node.provider_routing = R"({"domainStrategy":"AsIs","domainMatcher":"hybrid","balancers":[],
    "rules":[{"domain":["x"],"outboundTag":"block"},{"type":"","a":1},"text",5]})";
  node.provider_dns = R"([1])";
  node.provider_observatory = R"({"observatory":{"subjectSelector":["a"]},"burstObservatory":0,
    "other":1})";
  XrayOpts opts;
  // These user options compete with the provider's texts, so that the first document shows the
  // provider winning and the loop further down shows the options returning.
  opts.routing = empty_routing();
  opts.routing->remote_dns = "1.1.1.1";
  opts.routing->block_sites = {"ignored.example"};
  auto doc = gen(node, opts);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  Json want_rules = Json::array();
  // The generator's own rules stay ahead of the provider's, so provider rules cannot take over API
  // or private-address traffic.
  want_rules.push_back(Json::parse(R"({"type":"field","inboundTag":["api"],"outboundTag":"api"})"));
  want_rules.push_back({{"type", "field"}, {"outboundTag", "direct"}, {"ip", private_ip_cidrs()}});
  want_rules.push_back(Json::parse(R"({"type":"field","domain":["x"],"outboundTag":"block"})"));
  // The type "field" is filled in only when the key is missing, so an empty type is kept. The
  // entries "text" and 5 are not dropped; each becomes a rule holding nothing but the type.
  want_rules.push_back(Json::parse(R"({"type":"","a":1})"));
  want_rules.push_back(Json::parse(R"({"type":"field"})"));
  want_rules.push_back(Json::parse(R"({"type":"field"})"));
  EXPECT_EQ((*doc)["routing"], (Json{{"domainStrategy", "AsIs"},
                                     {"domainMatcher", "hybrid"},
                                     {"balancers", Json::array()},
                                     {"rules", want_rules}}));
  // The provider's DNS value is passed through as it is, even when it is an array instead of an
  // object.
  EXPECT_EQ((*doc)["dns"], Json::array({1}));
  EXPECT_EQ((*doc)["observatory"], Json::parse(R"({"subjectSelector":["a"]})"));
  EXPECT_FALSE(doc->contains("burstObservatory"));

  // Blank or broken provider texts count as absent: the options decide.
  for (const char* text : {"0", "false", "null", "\"\"", "{"}) {
    node.provider_routing = text;
    node.provider_dns = text;
    node.provider_observatory = text;
    auto d = gen(node, opts);
    ASSERT_TRUE(d.has_value());
    // Index 2 is the first place after the API and private-address rules, where the user's block
    // rule now appears.
    EXPECT_EQ((*d)["routing"]["rules"][2]["domain"], Json::array({"ignored.example"})) << text;
    EXPECT_EQ((*d)["dns"]["servers"], Json::array({"1.1.1.1"})) << text;
    EXPECT_FALSE(d->contains("observatory")) << text;
  }

  // An empty provider routing still replaces the user's.
  node.provider_routing = "{}";
  // With the API off, only the private-address rule and a filled-in domainStrategy remain. The DNS
  // and observatory texts still hold the broken "{" from the loop's last round, so they count as
  // absent.
  auto d = gen(node, opts, 0);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ((*d)["routing"], (Json{{"domainStrategy", "IPIfNonMatch"},
                                   {"rules", Json::array({Json{{"type", "field"},
                                                               {"outboundTag", "direct"},
                                                               {"ip", private_ip_cidrs()}}})}}));

  // domainMatcher and balancers are copied when present and not blank.
  const struct {
    // This is raw JSON text, pasted unquoted after both keys: 0.0 gives
    // {"domainMatcher":0.0,"balancers":0.0}. Empty arrays and objects count as values and are
    // copied, while an empty string is blank.
    const char* value;
    bool copied;
  } values[] = {{"null", false}, {"false", false}, {"0", false}, {"0.0", false},
                {"\"\"", false}, {"true", true},   {"1", true},  {"\"hybrid\"", true},
                {"[]", true},    {"{}", true}};
  for (const auto& v : values) {
    node.provider_routing =
        std::string(R"({"domainMatcher":)") + v.value + R"(,"balancers":)" + v.value + "}";
    auto with = gen(node, opts, 0);
    ASSERT_TRUE(with.has_value()) << v.value;
    for (const char* key : {"domainMatcher", "balancers"}) {
      EXPECT_EQ((*with)["routing"].contains(key), v.copied) << key << " " << v.value;
      if (v.copied) {
        EXPECT_EQ((*with)["routing"][key], Json::parse(v.value)) << key;
      }
    }
  }
}

}  // namespace
}  // namespace brindlemar
