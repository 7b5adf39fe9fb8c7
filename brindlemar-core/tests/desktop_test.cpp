#include "brindlemar/desktop.h"

#include <gtest/gtest.h>

#include "brindlemar/config.h"
#include "brindlemar/parse.h"
#include "brindlemar/types.h"

namespace brindlemar {
namespace {

std::expected<Json, std::string> build(Json node, Json opts = Json::object(), bool tunnel = false) {
  return build_desktop_xray(std::move(node), std::move(opts), 10808, 10809, "127.0.0.1", 10085,
                            tunnel);
}

const char* const kFullProfile =
    "Сохранённый профиль не содержит полного конфига. Обновите подписку.";

TEST(BuildDesktopXray, FailuresInTheOrderTheyAreChecked) {
  struct Case {
    const char* node;
    const char* opts;
    std::string want;
  };
  const Case cases[] = {
      {R"({"outbound":null,"port":70000})", "null", kFullProfile},
      {R"({"outbound":{},"type":"vless"})", "{}", kFullProfile},
      {R"({"port":65536})", "null", "Неверный порт"},
      {R"({"port":70000})", "null", "Неверный порт"},
      {R"({"type":"vless","rawLink":"vless://id@h"})", "null", read_xray_opts(nullptr).error()},
      {R"({"type":"vless","rawLink":"vless://id@h"})", R"({"mux":1})",
       read_xray_opts(Json::parse(R"({"mux":1})")).error()},
      {R"({"rawLink":"vless://id@h"})", "{}", "Config generation for xray not yet implemented"},
      {R"({"type":"trojan","providerConfig":{"outbounds":[]}})", "{}",
       "В полном конфиге провайдера отсутствуют outbounds"},
  };
  for (const auto& c : cases) {
    auto doc = build(Json::parse(c.node), Json::parse(c.opts));
    ASSERT_FALSE(doc.has_value()) << c.node;
    EXPECT_EQ(doc.error(), c.want) << c.node;
  }
  EXPECT_NE(read_xray_opts(nullptr).error().find("struct XrayOpts"), std::string::npos);
}

TEST(BuildDesktopXray, TunnelAdditionFailuresAreAnswered) {
  // A provider document with the reserved tag on an outbound.
  auto doc = build(Json::parse(R"({"type":"vless","outbound":null,"providerConfig":
      {"outbounds":[{"tag":"brindlemar-tun-dns"}]}})"),
                   Json::object(), true);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error(), "Зарезервированный тег brindlemar-tun-dns уже используется");
}

// The record's fields are laid over what the parser made: the protocol, name, address and port
// reaching the generator are always the record's.
TEST(BuildDesktopXray, RecordFieldsOverrideTheParsedLink) {
  // The generator reads the link, not the node's port; with the "vless" type the outbound shows
  // the link's own port, which the record cannot change.
  auto doc = build(Json::parse(R"({"type":"vless","rawLink":"vless://id@h:8443","port":"443"})"));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ((*doc)["outbounds"][0]["settings"]["vnext"][0]["port"], 8443);

  // Without a type the protocol is "xray", whatever the link says.
  auto no_type = build(Json::parse(R"({"rawLink":"trojan://p@h"})"));
  ASSERT_FALSE(no_type.has_value());
  EXPECT_EQ(no_type.error(), "Config generation for xray not yet implemented");
  auto empty_type = build(Json::parse(R"({"type":"","rawLink":"trojan://p@h"})"));
  ASSERT_FALSE(empty_type.has_value());
  EXPECT_EQ(empty_type.error(), "Config generation for  not yet implemented");

  // A placeholder node (no link, or a link that is no text) has an empty raw link.
  for (const char* node : {R"({"type":"trojan"})", R"({"type":"trojan","rawLink":""})",
                           R"({"type":"trojan","rawLink":5})"}) {
    auto d = build(Json::parse(node));
    ASSERT_FALSE(d.has_value()) << node;
    EXPECT_EQ(d.error(), parse_http_url("http://").error()) << node;
  }
}

TEST(BuildDesktopXray, PortsOfTheRecord) {
  // Only a non-negative integer above 65535 fails; other kinds fall back to 443 silently.
  for (const char* port : {"65535", "0", "\"443\"", "-1", "443.0", "4.43e2", "null"}) {
    const std::string node =
        std::string(R"({"type":"trojan","rawLink":"trojan://p@h","port":)") + port + "}";
    EXPECT_TRUE(build(Json::parse(node)).has_value()) << port;
  }
  EXPECT_EQ(build(Json::parse(R"({"port":18446744073709551615})")).error(), "Неверный порт");
}

TEST(BuildDesktopXray, ProviderFieldsTravelAsCompactJsonText) {
  // A provider configuration given as a JSON string is carried as its quoted form, which parses
  // back to a string: no outbounds.
  auto quoted = build(Json::parse(R"({"providerConfig":"{\"outbounds\":[{\"tag\":\"m\"}]}"})"));
  ASSERT_FALSE(quoted.has_value());
  EXPECT_EQ(quoted.error(), "В полном конфиге провайдера отсутствуют outbounds");

  auto null_config = build(Json::parse(R"({"outbound":{"x":1},"providerConfig":null})"));
  ASSERT_FALSE(null_config.has_value());
  EXPECT_EQ(null_config.error(), "В полном конфиге провайдера отсутствуют outbounds");

  auto doc = build(Json::parse(R"({"type":"trojan","rawLink":"trojan://p@h",
      "providerDns":{"servers":["9.9.9.9"]},"providerRouting":{"rules":[]},
      "providerObservatory":{"observatory":{"probeURL":"x"}}})"),
                   Json::object(), true);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ((*doc)["dns"], Json::parse(R"({"servers":["9.9.9.9"]})"));
  EXPECT_EQ((*doc)["observatory"], Json::parse(R"({"probeURL":"x"})"));
  // TUN rule first, then the statistics rule, then the private-network rule.
  const Json& rules = (*doc)["routing"]["rules"];
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0]["outboundTag"], "brindlemar-tun-dns");
  EXPECT_EQ(rules[1]["outboundTag"], "api");
  EXPECT_EQ(rules[2]["outboundTag"], "direct");
}

TEST(BuildDesktopXray, RecordsThatAreNoObjects) {
  for (const char* node : {"null", "[1,2]", "\"x\"", "5"}) {
    auto doc = build(Json::parse(node));
    ASSERT_FALSE(doc.has_value()) << node;
    EXPECT_EQ(doc.error(), "Config generation for xray not yet implemented") << node;
  }
}

}  // namespace
}  // namespace brindlemar
