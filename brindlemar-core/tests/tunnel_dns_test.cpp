/*
 * Checks how add_tunnel_dns edits an Xray configuration in place so that DNS from the tunnel gets
 * its own path. It adds an inbound, an outbound and a rule joining them, all under one reserved
 * tag. The tests cover a full document, one without routing, and the error text for each document
 * it refuses.
 */
#include <gtest/gtest.h>

#include "brindlemar/config.h"

namespace brindlemar {
namespace {

// The inbound and the outbound share a tag; kRule matches it as inboundTag and sends the traffic
// to the outbound of that name.
const Json kInbound = Json::parse(R"({"listen":"127.0.0.1","port":10856,"protocol":"dokodemo-door",
    "settings":{"address":"1.1.1.1","network":"tcp,udp","port":53},"tag":"brindlemar-tun-dns"})");
const Json kOutbound =
    Json::parse(R"({"protocol":"dns","settings":{},"tag":"brindlemar-tun-dns"})");
const Json kRule = Json::parse(R"({"inboundTag":["brindlemar-tun-dns"],
    "outboundTag":"brindlemar-tun-dns","type":"field"})");

TEST(AddTunnelDns, AppendsInboundAndOutboundAndPutsTheRuleFirst) {
  // The outbounds 5 and {"tag":5} show that the search for the reserved tag passes over entries
  // that are not objects and tags that are not strings.
  Json doc = Json::parse(R"({"inbounds":[{"tag":"socks-in"}],"outbounds":[{"tag":"proxy"},5,
      {"tag":5}],"routing":{"rules":[{"outboundTag":"direct"}]}})");
  ASSERT_TRUE(add_tunnel_dns(doc).has_value());
  EXPECT_EQ(doc["inbounds"], Json::array({Json{{"tag", "socks-in"}}, kInbound}));
  EXPECT_EQ(doc["outbounds"].back(), kOutbound);
  // Xray takes the first rule that matches, so the DNS rule has to stand before the existing ones
  // to win.
  EXPECT_EQ(doc["routing"]["rules"], Json::array({kRule, Json{{"outboundTag", "direct"}}}));

  // Done twice, the reserved tag is found and nothing changes.
  const Json before = doc;
  auto again = add_tunnel_dns(doc);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Зарезервированный тег brindlemar-tun-dns уже используется");
  EXPECT_EQ(doc, before);
}

TEST(AddTunnelDns, CreatesRoutingAndRules) {
  Json doc = Json::parse(R"({"inbounds":[],"outbounds":[]})");
  ASSERT_TRUE(add_tunnel_dns(doc).has_value());
  // The extra parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(doc["routing"], (Json{{"rules", Json::array({kRule})}}));
  doc = Json::parse(R"({"inbounds":[],"outbounds":[],"routing":{"domainStrategy":"AsIs"}})");
  ASSERT_TRUE(add_tunnel_dns(doc).has_value());
  EXPECT_EQ(doc["routing"], (Json{{"domainStrategy", "AsIs"}, {"rules", Json::array({kRule})}}));
}

TEST(AddTunnelDns, Errors) {
  struct Case {
    Json doc;
    const char* want;
  };
  // The order of the checks shows here: a reserved tag is reported even when outbounds has the
  // wrong type. A null document counts as an empty object, so it lacks inbounds rather than being
  // "Не объект".
  const Case cases[] = {
      {Json::array(), "Не объект"},
      {"text", "Не объект"},
      {Json::parse(R"({"inbounds":[],"outbounds":[{"tag":"brindlemar-tun-dns"}]})"),
       "Зарезервированный тег brindlemar-tun-dns уже используется"},
      {Json::parse(R"({"inbounds":[{"tag":"brindlemar-tun-dns"}],"outbounds":{}})"),
       "Зарезервированный тег brindlemar-tun-dns уже используется"},
      {Json::object(), "Нет inbounds"},
      {nullptr, "Нет inbounds"},
      {Json::parse(R"({"inbounds":{}})"), "Нет inbounds"},
      {Json::parse(R"({"inbounds":[]})"), "Нет outbounds"},
      {Json::parse(R"({"inbounds":[],"outbounds":[],"routing":[]})"),
       "routing должен быть объектом"},
      {Json::parse(R"({"inbounds":[],"outbounds":[],"routing":{"rules":{}}})"),
       "routing.rules должен быть массивом"},
  };
  // Copied, because the cases are const and add_tunnel_dns works on the document it is given.
  for (auto c : cases) {
    auto done = add_tunnel_dns(c.doc);
    ASSERT_FALSE(done.has_value()) << c.want;
    EXPECT_EQ(done.error(), c.want);
  }
}

}  // namespace
}  // namespace brindlemar
