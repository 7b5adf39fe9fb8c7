#include <gtest/gtest.h>

#include "brindlemar/config.h"
#include "brindlemar/routing.h"

namespace brindlemar {
namespace {

XrayOpts with_routing(void (*edit)(RoutingConfig&)) {
  XrayOpts opts;
  opts.routing = empty_routing();
  edit(*opts.routing);
  return opts;
}

const XrayOpts kBlockList = with_routing([](RoutingConfig& r) { r.block_sites = {"ads.example"}; });

std::expected<Json, std::string> merge(const char* config, const XrayOpts& opts = {},
                                       std::uint16_t http_port = 10809,
                                       std::uint16_t api_port = 10085) {
  return merge_provider_config(Json::parse(config), 10808, http_port, "127.0.0.1", api_port, opts);
}

std::vector<std::string> tags_of(const Json& list) {
  std::vector<std::string> tags;
  for (const auto& item : list) tags.push_back(item.value("tag", "?"));
  return tags;
}

TEST(MergeProviderConfig, Errors) {
  struct Case {
    const char* config;
    std::string want;
  };
  const Case cases[] = {
      {"[1]", "провайдерский конфиг не объект"},
      {R"({"outbounds":{"tag":"m"}})", "Нет outbounds"},
      {R"({})", "Нет outbounds"},
      {R"({"outbounds":[]})", "Для роутинга из заголовка нужен tag основного outbound"},
      {R"({"outbounds":[{"tag":5}]})", "Для роутинга из заголовка нужен tag основного outbound"},
      {R"({"outbounds":["m"]})", "Для роутинга из заголовка нужен tag основного outbound"},
      {R"({"outbounds":[{"tag":"m"},{"protocol":"freedom"},{"tag":"brindlemar-header-direct"}]})",
       "Тег brindlemar-header-direct уже используется"},
      {R"({"outbounds":[{"tag":"m"},{"tag":"brindlemar-header-block"}]})",
       "Тег brindlemar-header-block уже используется"},
      {R"({"outbounds":[{"tag":"m"}],"inbounds":[{"tag":"gone","protocol":"vmess"}],
           "routing":{"rules":[{"inboundTag":["gone"],"outboundTag":"m"}]}})",
       "Правило ссылается на неподдерживаемый локальный inbound \"gone\". Настройте SOCKS/HTTP "
       "вход профиля."},
      {R"({"outbounds":[{"tag":"m"}],"routing":{"rules":[{"inboundTag":["socks",5]}]}})",
       "Правило ссылается на неподдерживаемый локальный inbound 5. Настройте SOCKS/HTTP вход "
       "профиля."},
      // The rules are checked before the "api" inbound is added.
      {R"({"outbounds":[{"tag":"m"}],"routing":{"rules":[{"inboundTag":["api"],"outboundTag":"api"}]}})",
       "Правило ссылается на неподдерживаемый локальный inbound \"api\". Настройте SOCKS/HTTP "
       "вход профиля."},
      {R"({"outbounds":[{"tag":"m"}],"api":{"tag":"api"},
           "routing":{"rules":[{"inboundTag":["socks","api"],"outboundTag":"m"}]}})",
       "Правило ссылается на неподдерживаемый локальный inbound \"api\". Настройте SOCKS/HTTP "
       "вход профиля."},
      {R"({"outbounds":[{"tag":"m"}],"api":{"tag":"api"},
           "routing":{"rules":[{"type":"field","inboundTag":["api"],"outboundTag":"stats"}]}})",
       "Правило ссылается на неподдерживаемый локальный inbound \"api\". Настройте SOCKS/HTTP "
       "вход профиля."},
  };
  for (const auto& c : cases) {
    auto doc = merge(c.config, kBlockList);
    ASSERT_FALSE(doc.has_value()) << c.config;
    EXPECT_EQ(doc.error(), c.want);
  }
}

TEST(MergeProviderConfig, RoutingFromTheOptionsOnlyWhenTheProviderHasNone) {
  const XrayOpts direct_catch_all = with_routing([](RoutingConfig& r) { r.global_proxy = false; });
  const XrayOpts defaults = with_routing([](RoutingConfig&) {});
  struct Case {
    const char* config;
    const XrayOpts* opts;
    bool built;
  };
  const Case cases[] = {
      {R"({"outbounds":[{"tag":"m"}]})", &kBlockList, true},
      {R"({"outbounds":[{"tag":"m"}]})", &direct_catch_all, true},
      {R"({"outbounds":[{"tag":"m"}]})", &defaults, false},
      {R"({"outbounds":[{"tag":"m"}],"routing":null})", &kBlockList, false},
      {R"({"outbounds":[{"tag":"m"}],"routing":{"rules":[]}})", &kBlockList, false},
  };
  for (const auto& c : cases) {
    auto doc = merge(c.config, *c.opts, 10809, 0);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->contains("routing") && (*doc)["routing"].contains("domainStrategy"), c.built)
        << c.config;
  }
  auto none = merge(R"({"outbounds":[{"tag":"m"}]})", {}, 10809, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->contains("routing"));
}

TEST(MergeProviderConfig, RolesTakeTheProvidersTagsOrGeneratedOutbounds) {
  auto doc = merge(
      R"({"outbounds":[{"tag":"M","protocol":"vless"},{"protocol":"freedom"},
                        {"tag":"D2","protocol":"freedom"},{"tag":"B","protocol":"blackhole"}]})",
      with_routing([](RoutingConfig& r) {
        r.block_sites = {"b"};
        r.direct_sites = {"d"};
        r.proxy_ip = {"1.2.3.4"};
      }),
      10809, 0);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The first freedom outbound has no text tag, so "direct" gets a generated outbound.
  EXPECT_EQ(tags_of((*doc)["outbounds"]),
            (std::vector<std::string>{"M", "?", "D2", "B", "brindlemar-header-direct"}));
  EXPECT_EQ(
      (*doc)["outbounds"][4],
      Json::parse(R"({"tag":"brindlemar-header-direct","protocol":"freedom","settings":{}})"));
  std::vector<std::string> targets;
  for (const auto& rule : (*doc)["routing"]["rules"]) targets.push_back(rule["outboundTag"]);
  EXPECT_EQ(targets, (std::vector<std::string>{"brindlemar-header-direct", "B", "M",
                                               "brindlemar-header-direct", "M"}));
}

TEST(MergeProviderConfig, LocalInboundsKeepTheProvidersTagsSniffingAndAllocate) {
  const char* config = R"({"outbounds":[{"tag":"m"}],"inbounds":[
      {"protocol":"socks","tag":7},{"protocol":"socks","tag":"late-socks"},
      {"protocol":"http","tag":"H","sniffing":{"enabled":false},"allocate":{"strategy":"always"},
       "port":1,"settings":{"x":1}}]})";
  auto doc = merge(config);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const Json& in = (*doc)["inbounds"];
  EXPECT_EQ(tags_of(in), (std::vector<std::string>{"socks", "H", "api"}));
  EXPECT_EQ(in[1], Json::parse(R"({"tag":"H","port":10809,"listen":"127.0.0.1","protocol":"http",
      "sniffing":{"enabled":false},"allocate":{"strategy":"always"}})"));
  EXPECT_EQ(in[0]["sniffing"], Json::parse(R"({"enabled":true,"routeOnly":true,
      "destOverride":["http","tls","quic","fakedns"]})"));

  for (std::uint16_t http_port : {std::uint16_t{0}, std::uint16_t{10808}}) {
    auto d = merge(config, {}, http_port);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(tags_of((*d)["inbounds"]), (std::vector<std::string>{"socks", "api"})) << http_port;
  }
}

// The statistics interface is the program's: a provider "api" is replaced, and the provider's own
// statistics rule goes with it, so the document holds the rule once. Only the inbound counters are
// switched on.
TEST(MergeProviderConfig, StatisticsInterfaceReplacesTheProviders) {
  const char* config = R"({"outbounds":[{"tag":"proxy"}],
      "api":{"tag":"api","listen":"0.0.0.0:10085","services":["HandlerService"]},
      "policy":{"system":{"statsOutboundUplink":false}},
      "routing":{"rules":[{"inboundTag":["api"],"outboundTag":"api"},{"inboundTag":"x"},
                          {"type":"field","inboundTag":["api"],"outboundTag":"api"}]}})";
  auto doc = merge(config);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ((*doc)["api"], Json::parse(R"({"tag":"api","services":["StatsService"]})"));
  EXPECT_EQ((*doc)["inbounds"].back(),
            Json::parse(R"({"tag":"api","port":10085,"listen":"127.0.0.1",
                            "protocol":"dokodemo-door","settings":{"address":"127.0.0.1"}})"));
  EXPECT_EQ((*doc)["routing"]["rules"],
            Json::parse(R"([{"type":"field","inboundTag":["api"],"outboundTag":"api"},
                            {"inboundTag":"x"}])"));
  EXPECT_EQ((*doc)["policy"]["system"],
            Json::parse(R"({"statsInboundUplink":true,"statsInboundDownlink":true,
                            "statsOutboundUplink":false})"));
  EXPECT_EQ((*doc)["stats"], Json::object());

  // Without the interface the provider's api and its statistics rule are gone all the same.
  auto without = merge(config, {}, 10809, 0);
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_EQ((*without)["routing"], Json::parse(R"({"rules":[{"inboundTag":"x"}]})"));
  EXPECT_EQ(tags_of((*without)["inbounds"]), (std::vector<std::string>{"socks", "http"}));
  auto plain = merge(R"({"outbounds":[{"tag":"m"}],"api":{"tag":"api"}})", {}, 10809, 0);
  ASSERT_TRUE(plain.has_value());
  for (const char* key : {"api", "stats", "policy", "routing"}) {
    EXPECT_FALSE(plain->contains(key)) << key;
  }
}

TEST(MergeProviderConfig, StatisticsWiringOfOddRoutingAndPolicy) {
  auto doc = merge(R"({"outbounds":[{"tag":"m"}],"routing":"x","policy":{"system":1},"stats":5})");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ((*doc)["routing"], "x");
  EXPECT_EQ((*doc)["policy"], Json::parse(R"({"system":1})"));
  EXPECT_EQ((*doc)["stats"], 5);
  EXPECT_EQ(tags_of((*doc)["inbounds"]), (std::vector<std::string>{"socks", "http", "api"}));

  auto bare = merge(R"({"outbounds":[{"tag":"m"}],"routing":{}})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ((*bare)["routing"]["rules"].size(), 1u);
  auto none = merge(R"({"outbounds":[{"tag":"m"}]})");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ((*none)["routing"], Json::parse(R"({"rules":[{"type":"field","inboundTag":["api"],
      "outboundTag":"api"}]})"));
  EXPECT_EQ((*none)["policy"], Json::parse(R"({"system":{"statsInboundUplink":true,
      "statsInboundDownlink":true}})"));
}

TEST(MergeProviderConfig, LogKeepsItsLevelButNoFiles) {
  const std::pair<const char*, Json> cases[] = {
      {R"({"outbounds":[{"tag":"m"}],"log":{"loglevel":"debug","access":"/tmp/a","error":"/tmp/e",
           "dnsLog":true,"maskAddress":"half","future":"/x"}})",
       Json::parse(R"({"loglevel":"debug","dnsLog":true,"maskAddress":"half"})")},
      {R"({"outbounds":[{"tag":"m"}],"log":{"access":"none"}})", Json::object()},
      {R"({"outbounds":[{"tag":"m"}]})", Json::parse(R"({"loglevel":"warning"})")},
      {R"({"outbounds":[{"tag":"m"}],"log":null})", nullptr},
  };
  for (const auto& [config, want] : cases) {
    auto doc = merge(config);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ((*doc)["log"], want) << config;
  }
}

// Sections that open listeners of the core are the program's: the provider's go.
TEST(MergeProviderConfig, ListenerSectionsAreDropped) {
  const std::pair<const char*, int> cases[] = {
      {R"({"outbounds":[{"tag":"m"}],"metrics":{"tag":"metrics","listen":"0.0.0.0:11111"}})",
       10085},
      {R"({"outbounds":[{"tag":"m"}],"metrics":{"tag":"metrics"}})", 0},
      {R"({"outbounds":[{"tag":"m"}],"metrics":null,"api":{"tag":"x"}})", 0},
  };
  for (const auto& [config, api_port] : cases) {
    auto doc = merge(config, {}, 10809, static_cast<std::uint16_t>(api_port));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_FALSE(doc->contains("metrics")) << config;
    EXPECT_EQ(doc->contains("api"), api_port != 0) << config;
  }
}

TEST(MergeProviderConfig, ProviderSectionsPassThrough) {
  XrayOpts opts = with_routing([](RoutingConfig& r) { r.remote_dns = "1.1.1.1"; });
  opts.mux = true;
  opts.fragment = Fragment{"", "", ""};
  auto doc = merge(R"({"outbounds":[{"tag":"m","protocol":"vless"}],"dns":"own","x":[1]})", opts);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ((*doc)["dns"], "own");
  EXPECT_EQ((*doc)["x"], Json::array({1}));
  EXPECT_EQ((*doc)["outbounds"], Json::parse(R"([{"tag":"m","protocol":"vless"}])"));
  auto built = merge(R"({"outbounds":[{"tag":"m"}]})", opts);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ((*built)["dns"], Json::parse(R"({"hosts":{},"servers":["1.1.1.1"]})"));
}

}  // namespace
}  // namespace brindlemar
