#include "brindlemar/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "brindlemar/base64.h"

namespace brindlemar {
namespace {

TEST(ParseProxyLink, UnreadableLinksGiveThePlaceholder) {
  const char* links[] = {
      "",
      "VLESS://u@h:1",
      " vless://u@h:1",
      "Vmess://e30=",
      "http://h:1",
      "vless:/u@h:1",
      "vless://u@:443",       // no host
      "vless://u@h:65536",    // port out of range
      "trojan://p@h:44x",     // port not a number
      "hy2://p@ho%20st:443",  // forbidden host code point
      "vmess://",             // Base64 of nothing is no JSON
      "vmess://e30=\n",       // line break
      "vmess://e3 0=",        // white space inside
      "vmess://e",            // a last group of one character
      "vmess://!!!!",
  };
  for (const std::string link : links) {
    const VpnNode node = parse_proxy_link(link, "n1");
    EXPECT_EQ(node, VpnNode::unsupported("n1", link)) << '"' << link << '"';
  }
  const VpnNode p = VpnNode::unsupported("n1", "x");
  EXPECT_EQ(p.name, "Unsupported Link");
  EXPECT_EQ(p.protocol, "unknown");
  EXPECT_EQ(p.port, 0);
  EXPECT_TRUE(p.address.empty());
  EXPECT_EQ(p.raw_link, "x");
  EXPECT_FALSE(p.transport || p.korvantide || p.outbound || p.provider_config);
}

TEST(ParseProxyLink, UrlStyleLinks) {
  struct Case {
    std::string link;
    std::string protocol;
    std::string name;
    std::string address;
    std::uint16_t port;
    std::optional<std::string> transport;
  };
  const Case cases[] = {
      {"vless://uuid@Example.COM?type=ws&security=tls#My%20Node", "vless", "My Node", "example.com",
       0, "WS"},
      {"vless://uuid@h:443?security=reality", "vless", "Unknown VLess", "h", 443, "Reality"},
      {"vless://uuid@h:443", "vless", "Unknown VLess", "h", 443, "TCP"},
      {"vless://uuid@h:80#", "vless", "Unknown VLess", "h", 80, "TCP"},
      {"vless://uuid@[2001:DB8::1]:8443?type=grpc", "vless", "Unknown VLess", "[2001:db8::1]", 8443,
       "gRPC"},
      {"vless://uuid@h?type=ws&type=grpc", "vless", "Unknown VLess", "h", 0, "WS"},  // first pair
      {"vless://uuid@h?Type=ws", "vless", "Unknown VLess", "h", 0, "TCP"},  // key case matters
      {"vless://uuid@h?type&security=tl%73", "vless", "Unknown VLess", "h", 0, "TLS"},
      {"vless://uuid@h?security=+reality", "vless", "Unknown VLess", "h", 0, "TCP"},  // a space
      {"vless://uuid@h:443?type=xhttp\n", "vless", "Unknown VLess", "h", 443, "XHTTP"},
      {"trojan://pw@h:443#a+b", "trojan", "a+b", "h", 443, "TLS"},
      {"trojan://pw@h?security=none", "trojan", "Unknown Trojan", "h", 0, "TCP"},
      {"trojan://pw@h?security=", "trojan", "Unknown Trojan", "h", 0, "TCP"},
      {"trojan://pw@h?type=ws", "trojan", "Unknown Trojan", "h", 0, "WS"},
      {"ss://YWVzOnB3@1.2.3.4:8388#%D0%AF%FF", "shadowsocks", "Я\uFFFD", "1.2.3.4", 8388, {}},
      {"ss://YWVzOnB3@h", "shadowsocks", "Unknown ShadowSocks", "h", 0, {}},
      // The legacy form, Base64 of "aes:pw@h:1" as a whole, names its server inside.
      {"ss://YWVzOnB3QGg6MQ", "shadowsocks", "Unknown ShadowSocks", "h", 1, {}},
      {"hysteria2://pw@h", "hysteria2", "Hysteria2", "h", 443, "Hysteria2"},
      {"hy2://pw@h:80#x", "hysteria2", "x", "h", 80, "Hysteria2"},
      {"korvantide://t@h", "korvantide", "KorvanTide", "h", 443, "KorvanTide"},
  };
  for (const auto& c : cases) {
    const VpnNode node = parse_proxy_link(c.link, "id7");
    EXPECT_EQ(node.id, "id7") << c.link;
    EXPECT_EQ(node.raw_link, c.link);
    EXPECT_EQ(node.protocol, c.protocol) << c.link;
    EXPECT_EQ(node.name, c.name) << c.link;
    EXPECT_EQ(node.address, c.address) << c.link;
    EXPECT_EQ(node.port, c.port) << c.link;
    EXPECT_EQ(node.transport, c.transport) << c.link;
    EXPECT_EQ(node.korvantide.has_value(), c.protocol == "korvantide") << c.link;
    EXPECT_FALSE(node.outbound || node.provider_config || node.provider_dns ||
                 node.provider_routing || node.provider_observatory);
  }
}

// A legacy Shadowsocks link (Base64 of "method:password@host:port") is the node of its SIP002
// form; the link as given stays in raw_link.
TEST(ParseProxyLink, ShadowsocksLegacyFormReadsLikeSip002) {
  struct Case {
    std::string legacy;
    std::string sip002;
  };
  const Case cases[] = {
      {"ss://" + base64_encode("aes-256-gcm:secret@SS.Example:8388") + "#Node%201",
       "ss://YWVzLTI1Ni1nY206c2VjcmV0@ss.example:8388#Node%201"},
      {"ss://" + base64_encode("m:p@h:1"), "ss://bTpw@h:1"},
      {"ss://" + base64_encode("m:p@[::1]:443") + "#", "ss://bTpw@[::1]:443#"},
      {"ss://bTpwPz4-Lz9AaDox", "ss://bTpwPz4-Lz8@h:1"},  // URL-safe, unpadded, "/" in the password
  };
  for (const auto& c : cases) {
    VpnNode want = parse_proxy_link(c.sip002, "s");
    ASSERT_EQ(want.protocol, "shadowsocks") << c.sip002;
    want.raw_link = c.legacy;
    EXPECT_EQ(parse_proxy_link(c.legacy, "s"), want) << c.legacy;
  }
  // Base64 that names no server is read by the URL rules as before.
  const std::string no_server = "ss://" + base64_encode("m:p");
  EXPECT_EQ(sip002_of_legacy_shadowsocks(no_server), std::nullopt);
  EXPECT_EQ(sip002_of_legacy_shadowsocks("ss://bTpw@h:1"), std::nullopt);
  EXPECT_EQ(sip002_of_legacy_shadowsocks("vless://" + base64_encode("m:p@h:1")), std::nullopt);
}

TEST(ParseProxyLink, KorvantideParameters) {
  struct Case {
    std::string query;
    std::string cc;
    std::uint32_t max_streams;
    std::optional<std::uint64_t> brutal_bps;
    std::string sni;
  };
  const Case cases[] = {
      {"", "brutal", 256, {}, "host.example"},
      {"cc=CUBIC&brutal_bps=100", "cubic", 256, {}, "host.example"},
      {"brutal_bps=100", "brutal", 256, 100, "host.example"},
      {"cc=bbr&brutal_bps=5", "brutal", 256, 5, "host.example"},
      {"brutal_bps=0", "brutal", 256, {}, "host.example"},
      {"brutal_bps=fast", "brutal", 256, {}, "host.example"},
      {"brutal_bps=18446744073709551615", "brutal", 256, 18446744073709551615u, "host.example"},
      {"brutal_bps=18446744073709551616", "brutal", 256, {}, "host.example"},
      {"max_streams=0&streams=64", "brutal", 256, {}, "host.example"},
      {"max_streams=&streams=64", "brutal", 256, {}, "host.example"},
      {"streams=64", "brutal", 64, {}, "host.example"},
      {"max_streams=%2B32", "brutal", 32, {}, "host.example"},
      {"max_streams=+32", "brutal", 256, {}, "host.example"},  // "+" is a space in the query
      {"max_streams=4294967295", "brutal", 4294967295u, {}, "host.example"},
      {"max_streams=4294967296", "brutal", 256, {}, "host.example"},
      {"sni=", "brutal", 256, {}, ""},
      {"sni=cdn.example&sni=x", "brutal", 256, {}, "cdn.example"},
  };
  for (const auto& c : cases) {
    const std::string link = "korvantide://tok%40en:secret@Host.Example:8443?" + c.query;
    const VpnNode node = parse_proxy_link(link, "k");
    ASSERT_TRUE(node.korvantide) << link;
    const KorvantideParams& k = *node.korvantide;
    EXPECT_EQ(k.token, "tok@en") << link;
    EXPECT_EQ(k.cc, c.cc) << link;
    EXPECT_EQ(k.max_streams, c.max_streams) << link;
    EXPECT_EQ(k.brutal_bps, c.brutal_bps) << link;
    EXPECT_EQ(k.sni, c.sni) << link;
    EXPECT_EQ(node.port, 8443);
  }
  const VpnNode bare = parse_proxy_link("korvantide://h.example", "k");
  ASSERT_TRUE(bare.korvantide);
  EXPECT_EQ(bare.korvantide->token, "");
  EXPECT_EQ(bare.korvantide->sni, "h.example");
}

std::string vmess(std::string_view json) {
  return "vmess://" + base64_encode(json);
}

TEST(ParseProxyLink, VmessFields) {
  struct Case {
    std::string json;
    std::uint16_t port;
    std::string name;
    std::string address;
    std::string transport;
  };
  const Case cases[] = {
      {R"({"ps":"A","add":"Host.X","port":443,"net":"ws","tls":"tls"})", 443, "A", "Host.X", "WS"},
      {R"({"port":"443"})", 443, "Unknown VMess", "", "TCP"},
      {R"({"port":"+443"})", 443, "Unknown VMess", "", "TCP"},
      {R"({"port":65535})", 65535, "Unknown VMess", "", "TCP"},
      {R"({"port":0})", 0, "Unknown VMess", "", "TCP"},
      {R"({"port":443.0})", 0, "Unknown VMess", "", "TCP"},
      {R"({"port":-1})", 0, "Unknown VMess", "", "TCP"},
      {R"({"port":65536})", 0, "Unknown VMess", "", "TCP"},
      {R"({"port":"65536"})", 0, "Unknown VMess", "", "TCP"},
      {R"({"port":70000})", 0, "Unknown VMess", "", "TCP"},
      {R"({"port":"70000"})", 0, "Unknown VMess", "", "TCP"},
      {R"({"port":" 443"})", 0, "Unknown VMess", "", "TCP"},
      {R"({"port":"4e2"})", 0, "Unknown VMess", "", "TCP"},
      {R"({"port":true})", 0, "Unknown VMess", "", "TCP"},
      {R"({"ps":"","add":""})", 0, "Unknown VMess", "", "TCP"},
      {R"({"ps":5,"add":7})", 0, "Unknown VMess", "", "TCP"},
      {R"({"tls":"REALITY"})", 0, "Unknown VMess", "", "Reality"},
      {R"({"net":1,"tls":"tls"})", 0, "Unknown VMess", "", "TLS"},
      {R"( ["ps", "port", 443] )", 0, "Unknown VMess", "", "TCP"},
      {"null", 0, "Unknown VMess", "", "TCP"},
  };
  for (const auto& c : cases) {
    const std::string link = vmess(c.json);
    const VpnNode node = parse_proxy_link(link, "v");
    EXPECT_EQ(node.protocol, "vmess") << c.json;
    EXPECT_EQ(node.raw_link, link);
    EXPECT_EQ(node.port, c.port) << c.json;
    EXPECT_EQ(node.name, c.name) << c.json;
    EXPECT_EQ(node.address, c.address) << c.json;
    EXPECT_EQ(node.transport, c.transport) << c.json;
    EXPECT_FALSE(node.korvantide);
  }
}

TEST(ParseProxyLink, VmessBase64AndJsonStrictness) {
  // Standard form with "+", "/" and padding; the URL-safe unpadded form reads the same.
  const std::string standard = "eyJwcyI6In5+0Y/RjyIsImFkZCI6ImgiLCJwb3J0IjoxfQ==";
  const std::string url_safe = "eyJwcyI6In5-0Y_RjyIsImFkZCI6ImgiLCJwb3J0IjoxfQ";
  const VpnNode a = parse_proxy_link("vmess://" + standard, "v");
  const VpnNode b = parse_proxy_link("vmess://" + url_safe, "v");
  EXPECT_EQ(a.name, "~~яя");
  EXPECT_EQ(a.port, 1);
  EXPECT_EQ(b.name, a.name);
  EXPECT_EQ(b.address, "h");
  EXPECT_EQ(b.port, 1);

  const std::string bad_json[] = {
      "\xEF\xBB\xBF{}",         // byte-order mark
      std::string("{}\0x", 4),  // NUL followed by text
      std::string("{}\0", 3),   // a NUL alone
      "{} {}",                  // trailing value
      "{\"ps\":\"\xFF\"}",      // string that is not UTF-8
      "{'ps':1}",
  };
  for (const auto& json : bad_json) {
    const std::string link = vmess(json);
    EXPECT_EQ(parse_proxy_link(link, "v"), VpnNode::unsupported("v", link)) << json;
  }
  EXPECT_EQ(parse_proxy_link(vmess(" \n{} \t"), "v").protocol, "vmess");
}

TEST(TransportOf, Labels) {
  using O = std::optional<std::string_view>;
  const std::tuple<O, O, const char*> cases[] = {
      {"ws", "tls", "WS"},           {"websocket", {}, "WS"},    {"h2", {}, "HTTP/2"},
      {"h2c", {}, "HTTP/2"},         {"HTTP", {}, "HTTP/2"},     {"GRPC", {}, "gRPC"},
      {"kcp", {}, "mKCP"},           {"mkcp", "tls", "mKCP"},    {"xhttp", {}, "XHTTP"},
      {"SplitHTTP", {}, "XHTTP"},    {"quic", "XTLS", "TLS"},    {"tcp", "tls", "TLS"},
      {"raw", "reality", "Reality"}, {"", "Reality", "Reality"}, {{}, {}, "TCP"},
      {{}, "none", "TCP"},           {"tcp", "", "TCP"},         {" ws", {}, "TCP"},
      {"\u212Acp", {}, "mKCP"},  // KELVIN SIGN lower-cases to "k"
  };
  for (const auto& [network, security, label] : cases) {
    EXPECT_EQ(transport_of(network, security), label)
        << network.value_or("<absent>") << "/" << security.value_or("<absent>");
  }
}

TEST(DecodeBase64Safe, DecodesLenientlyOrReturnsTheText) {
  const std::pair<std::string, std::string> cases[] = {
      {"YWVzLTEyOC1nY206cGFzcw==", "aes-128-gcm:pass"},
      {"YWVzLTEyOC1nY206cGFzcw", "aes-128-gcm:pass"},  // padding added
      {"c3M_Pg", "ss?>"},                              // URL-safe alphabet
      {"c3M/Pg==", "ss?>"},
      {"aes-128-gcm:pass", "aes-128-gcm:pass"},  // no Base64 at all
      {"c3M/Pg==\n", "c3M/Pg==\n"},              // white space
      {"c3M/P", "c3M/P"},                        // a last group of one character
      {"_w", "_w"},        // decodes only leniently, to bytes that are not UTF-8
      {"/w==", "\uFFFD"},  // decodes strictly: invalid UTF-8 replaced
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(decode_base64_safe(text), want) << text;
  EXPECT_EQ(normalize_and_decode_base64("_w"), "\xFF");
  EXPECT_EQ(normalize_and_decode_base64("c3M/P"), std::nullopt);
  EXPECT_EQ(normalize_and_decode_base64("c3M=Pg=="), std::nullopt);  // misplaced "="
  EXPECT_EQ(normalize_and_decode_base64("c3N="), std::nullopt);      // unused bits not zero
}

}  // namespace
}  // namespace brindlemar
