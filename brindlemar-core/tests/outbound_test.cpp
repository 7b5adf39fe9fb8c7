#include <gtest/gtest.h>

#include "brindlemar/base64.h"
#include "brindlemar/config.h"
#include "test_nodes.h"

namespace brindlemar {
namespace {

Json built(std::string protocol, std::string link) {
  auto out = build_proxy_outbound(node_of(std::move(protocol), std::move(link)));
  EXPECT_TRUE(out.has_value()) << out.error();
  return out.value_or(Json());
}

std::string vmess_link(const std::string& json) {
  return "vmess://" + base64_encode(json);
}

TEST(ParseLeadingInt, Table) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"443", 443},
      {"443abc", 443},
      {"1e3", 1},
      {"  \t+7", 7},
      {"\xC2\xA0"
       "12",
       12},                    // NO-BREAK SPACE
      {"\xE3\x80\x80-5", -5},  // IDEOGRAPHIC SPACE
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"+", std::nullopt},
      {"- 1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_leading_int(text), want) << text;
}

TEST(ParseOptionalJson, BlankAndBrokenTextsAreNone) {
  for (const char* text : {"null", "0", "0.0", "false", "\"\"", "{", "", "1 2"}) {
    EXPECT_FALSE(parse_optional_json(std::string(text)).has_value()) << text;
  }
  EXPECT_FALSE(parse_optional_json(std::nullopt).has_value());
  for (const char* text : {"{}", "[]", "true", "1", "\"x\""}) {
    EXPECT_TRUE(parse_optional_json(std::string(text)).has_value()) << text;
  }
}

TEST(LinkToHttpUrl, StripsKnownSchemesInAnyCaseAndKeepsPort80) {
  auto url = link_to_http_url("VLESS://User@Host.Example:80?a=b");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->host, "host.example");
  EXPECT_EQ(url->port, 80);
  auto v6 = link_to_http_url("ss://m@[::1]:8388");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "[::1]");
  auto none = link_to_http_url("trojan://p@h");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->port.has_value());
  EXPECT_FALSE(link_to_http_url("").has_value());
  EXPECT_FALSE(link_to_http_url("vless://u@h:99999").has_value());
}

TEST(DecodeVmessJson, AlphabetsPaddingAndFailures) {
  // URL-safe alphabet ("-" and "_" stand for "+" and "/"), unpadded, the scheme written twice.
  const std::pair<const char*, const char*> url_safe[] = {
      {"vmess://vmess://eyJhIjoiPz8-In0", R"({"a":"??>"})"},
      {"vmess://vmess://eyJhIjoiPz4_In0", R"({"a":"?>?"})"},
  };
  for (const auto& [link, want] : url_safe) {
    auto v = decode_vmess_json(link);
    ASSERT_TRUE(v.has_value()) << link << ": " << v.error();
    EXPECT_EQ(*v, Json::parse(want)) << link;
  }
  EXPECT_FALSE(decode_vmess_json("vmess://eyJh\nIjoiPz4ifQ").has_value());
  auto empty = decode_vmess_json("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), parse_json_strict("").error());
  EXPECT_EQ(decode_vmess_json(vmess_link("[1]")).value(), Json::array({1}));
}

TEST(BuildProxyOutbound, SavedOutbound) {
  VpnNode node = node_of("vless", "");
  node.outbound = R"({"protocol":"freedom","x":1})";
  EXPECT_EQ(build_proxy_outbound(node).value(), Json::parse(R"({"protocol":"freedom","x":1})"));
  for (const char* text : {"[1]", "true", "\"x\"", "5"}) {
    node.outbound = text;
    EXPECT_EQ(build_proxy_outbound(node).value(), Json::object()) << text;
  }
  // Blank or broken saved outbounds are ignored and the link is read.
  for (const char* text : {"null", "0", "\"\"", "{"}) {
    node.outbound = text;
    node.raw_link = "vless://id@h";
    EXPECT_EQ(build_proxy_outbound(node).value()["protocol"], "vless") << text;
  }
}

TEST(BuildProxyOutbound, Errors) {
  const std::pair<VpnNode, std::string> cases[] = {
      {node_of("hysteria2", "hy2://x@h"),
       "Hysteria2 требует ядра sing-box — этот протокол xray не поддерживает. Выберите сервер "
       "VLESS / VMess / Trojan / Shadowsocks."},
      {node_of("VLESS", "vless://id@h"), "Config generation for VLESS not yet implemented"},
      {node_of("korvantide", ""), "Config generation for korvantide not yet implemented"},
      {node_of("", ""), "Config generation for  not yet implemented"},
  };
  for (const auto& [node, want] : cases) {
    auto out = build_proxy_outbound(node);
    ASSERT_FALSE(out.has_value()) << node.protocol;
    EXPECT_EQ(out.error(), want);
  }
  // Codec, JSON reader and URL parser texts pass through unchanged.
  const std::pair<std::string, std::string> passed[] = {
      {"vless", ""}, {"trojan", ""},           {"shadowsocks", ""},
      {"vmess", ""}, {"vmess", "vmess://a b"}, {"vmess", vmess_link("{")}};
  for (const auto& [protocol, link] : passed) {
    auto out = build_proxy_outbound(node_of(protocol, link));
    ASSERT_FALSE(out.has_value()) << protocol << " " << link;
    EXPECT_FALSE(out.error().empty());
  }
  EXPECT_EQ(build_proxy_outbound(node_of("vless", "")).error(), parse_http_url("http://").error());
}

TEST(BuildProxyOutbound, VmessKeys) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"add":"a.example","port":"8443","id":"u","aid":"64","net":"ws","tls":"tls"})",
       R"({"protocol":"vmess","settings":{"vnext":[{"address":"a.example","port":8443,
          "users":[{"alterId":64,"id":"u","security":"auto"}]}]},
          "streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"a.example"},
          "wsSettings":{"headers":{"Host":"a.example"},"path":"/"}}})"},
      // A numeric address: copied as is, and the texts that fall back to it become empty.
      {R"({"add":5,"port":443.0,"aid":2.9,"net":"ws","tls":"tls","host":"","path":""})",
       R"({"protocol":"vmess","settings":{"vnext":[{"address":5,"port":443.0,
          "users":[{"alterId":2,"security":"auto"}]}]},
          "streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":""},
          "wsSettings":{"headers":{"Host":""},"path":"/"}}})"},
      {R"({"port":"443abc","aid":-1,"net":"","tls":"TLS"})",
       R"({"protocol":"vmess","settings":{"vnext":[{"port":443,
          "users":[{"alterId":-1,"security":"auto"}]}]},
          "streamSettings":{"network":"tcp","security":"none"}})"},
      {R"({"port":"","aid":"","net":"h2"})",
       R"({"protocol":"vmess","settings":{"vnext":[{"port":null,
          "users":[{"alterId":0,"security":"auto"}]}]},
          "streamSettings":{"httpSettings":{"path":"/"},"network":"h2","security":"none"}})"},
      {R"({"net":"grpc","path":"svc","aid":true})",
       R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"alterId":0,"security":"auto"}]}]},
          "streamSettings":{"grpcSettings":{"serviceName":"svc"},"network":"grpc","security":"none"}})"},
      {R"({"net":"kcp","aid":18446744073709551615})",
       R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"alterId":9223372036854775807,"security":"auto"}]}]},
          "streamSettings":{"kcpSettings":{"header":{"type":"none"}},"network":"kcp","security":"none"}})"},
      // Past 2^63 as a float: clamped to the signed 64-bit range, either way.
      {R"({"net":"kcp","aid":9223372036854775808.0})",
       R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"alterId":9223372036854775807,"security":"auto"}]}]},
          "streamSettings":{"kcpSettings":{"header":{"type":"none"}},"network":"kcp","security":"none"}})"},
      {R"({"net":"kcp","aid":-1e19})",
       R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"alterId":-9223372036854775808,"security":"auto"}]}]},
          "streamSettings":{"kcpSettings":{"header":{"type":"none"}},"network":"kcp","security":"none"}})"},
      {R"([1,2])",
       R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"alterId":0,"security":"auto"}]}]},
          "streamSettings":{"network":"tcp","security":"none"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(built("vmess", vmess_link(c.json)), Json::parse(c.want)) << c.json;
  }
}

TEST(BuildProxyOutbound, VlessAndTrojan) {
  struct Case {
    const char* protocol;
    const char* link;
    const char* want;
  };
  const Case cases[] = {
      {"vless", "vless://id@h.example",
       R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,
          "users":[{"encryption":"none","id":"id"}]}]},
          "streamSettings":{"network":"tcp","security":"none","tcpSettings":{"header":{"type":"none"}}}})"},
      {"vless",
       "vless://i%40d@h:8443?security=reality&flow=xtls-rprx-vision-udp443&sni=&headerType=http",
       R"({"protocol":"vless","settings":{"vnext":[{"address":"h","port":8443,
          "users":[{"encryption":"none","flow":"xtls-rprx-vision-udp443","id":"i%40d"}]}]},
          "streamSettings":{"network":"tcp","realitySettings":{"fingerprint":"chrome","publicKey":"",
          "serverName":"h","shortId":"","show":false,"spiderX":""},"security":"reality",
          "tcpSettings":{"header":{"type":"http"}}}})"},
      {"vless", "vless://id@h?type=grpc&serviceName=a+b&flow=other&security=tls&fp=ios&sni=s",
       R"({"protocol":"vless","settings":{"vnext":[{"address":"h","port":443,
          "users":[{"encryption":"none","id":"id"}]}]},
          "streamSettings":{"grpcSettings":{"serviceName":"a b"},"network":"grpc","security":"tls",
          "tlsSettings":{"fingerprint":"ios","serverName":"s"}}})"},
      {"vless", "vless://id@h?type=xhttp&extra=%7B%7D&path=%2Fx&path=%2Fy",
       R"({"protocol":"vless","settings":{"vnext":[{"address":"h","port":443,
          "users":[{"encryption":"none","id":"id"}]}]},
          "streamSettings":{"network":"xhttp","security":"none",
          "xhttpSettings":{"extra":"{}","host":"","mode":"auto","path":"/y"}}})"},
      {"vless", "vless://id@h?type=httpupgrade",
       R"({"protocol":"vless","settings":{"vnext":[{"address":"h","port":443,
          "users":[{"encryption":"none","id":"id"}]}]},
          "streamSettings":{"network":"httpupgrade","security":"none"}})"},
      {"trojan", "trojan://pw@[::1]:80",
       R"({"protocol":"trojan","settings":{"servers":[{"address":"[::1]","password":"pw","port":80}]},
          "streamSettings":{"network":"tcp","security":"tls",
          "tlsSettings":{"fingerprint":"chrome","serverName":"[::1]"}}})"},
      {"trojan", "trojan://pw@h?security=none&type=tcp",
       R"({"protocol":"trojan","settings":{"servers":[{"address":"h","password":"pw","port":443}]},
          "streamSettings":{"network":"tcp","security":"none"}})"},
      {"trojan", "trojan://pw@h?type=ws&host=c&path=%2Fp&security=reality&pbk=k",
       R"({"protocol":"trojan","settings":{"servers":[{"address":"h","password":"pw","port":443}]},
          "streamSettings":{"network":"ws","realitySettings":{"fingerprint":"chrome","publicKey":"k",
          "serverName":"h","shortId":"","show":false,"spiderX":""},"security":"reality",
          "wsSettings":{"headers":{"Host":"c"},"path":"/p"}}})"},
      {"trojan", "trojan://pw@h?type=xhttp",
       R"({"protocol":"trojan","settings":{"servers":[{"address":"h","password":"pw","port":443}]},
          "streamSettings":{"network":"xhttp","security":"tls",
          "tlsSettings":{"fingerprint":"chrome","serverName":"h"}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(built(c.protocol, c.link), Json::parse(c.want)) << c.link;
}

// Without path and host a WebSocket transport asks for "/" with no Host header of its own.
TEST(BuildProxyOutbound, WebSocketDefaults) {
  for (const char* protocol : {"vless", "trojan"}) {
    const Json out = built(protocol, std::string(protocol) + "://u@h.example?type=ws");
    EXPECT_EQ(out["streamSettings"]["wsSettings"],
              Json::parse(R"({"headers":{"Host":""},"path":"/"})"))
        << protocol;
  }
}

// The HTTP/2 transport carries the server's path and host names; without them the core asks for
// "/" and the server answers nothing.
TEST(BuildProxyOutbound, Http2TransportSettings) {
  struct Case {
    const char* protocol;
    std::string link;
    const char* want;  // streamSettings, whole
  };
  const Case cases[] = {
      {"vmess",
       vmess_link(
           R"({"add":"h","net":"h2","tls":"tls","path":"/v2","host":"cdn.example,b.example"})"),
       R"({"httpSettings":{"host":["cdn.example","b.example"],"path":"/v2"},"network":"h2",
          "security":"tls","tlsSettings":{"serverName":"h"}})"},
      {"vmess", vmess_link(R"({"add":"h","net":"http","path":"","host":""})"),
       R"({"httpSettings":{"path":"/"},"network":"http","security":"none"})"},
      {"vmess", vmess_link(R"({"add":"h","net":"h2","path":5,"host":","})"),
       R"({"httpSettings":{"path":"/"},"network":"h2","security":"none"})"},
      {"vless", "vless://id@h?type=http&security=tls&path=%2Fh2&host=cdn.example",
       R"({"httpSettings":{"host":["cdn.example"],"path":"/h2"},"network":"http","security":"tls",
          "tlsSettings":{"fingerprint":"chrome","serverName":"h"}})"},
      {"vless", "vless://id@h?type=h2", R"({"httpSettings":{"path":"/"},"network":"h2",
          "security":"none"})"},
      {"trojan", "trojan://pw@h?type=h2&path=%2Fa&host=x.example,,y.example",
       R"({"httpSettings":{"host":["x.example","y.example"],"path":"/a"},"network":"h2",
          "security":"tls","tlsSettings":{"fingerprint":"chrome","serverName":"h"}})"},
      {"trojan", "trojan://pw@h?type=http&host=&security=none",
       R"({"httpSettings":{"path":"/"},"network":"http","security":"none"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(built(c.protocol, c.link)["streamSettings"], Json::parse(c.want)) << c.link;
  }
}

TEST(BuildProxyOutbound, ShadowsocksUserPart) {
  struct Case {
    const char* link;
    const char* method;
    const char* password;
  };
  const Case cases[] = {
      {"ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpwYTpzcw@h:1", "chacha20-ietf-poly1305", "pa:ss"},
      {"ss://aes-128-gcm%3Apw@h:1", "aes-128-gcm", "pw"},
      {"ss://%3Apw@h:1", "aes-256-gcm", "pw"},
      {"ss://justmethod@h:1", "justmethod", ""},
      {"ss://m:p@h:1", "m", ""},  // a literal colon splits the user information first
  };
  for (const auto& c : cases) {
    const Json out = built("shadowsocks", c.link);
    const Json& server = out["settings"]["servers"][0];
    EXPECT_EQ(server["method"], c.method) << c.link;
    EXPECT_EQ(server["password"], c.password) << c.link;
    EXPECT_FALSE(out.contains("streamSettings"));
  }
  EXPECT_TRUE(built("shadowsocks", "ss://m@h")["settings"]["servers"][0]["port"].is_null());
}

// The legacy form carries the whole "method:password@host:port" in Base64; it gives the server of
// its SIP002 form.
TEST(BuildProxyOutbound, ShadowsocksLegacyForm) {
  const auto legacy = [](const std::string& plain, const std::string& tail = "") {
    return "ss://" + base64_encode(plain) + tail;
  };
  struct Case {
    std::string link;
    const char* want;  // settings.servers[0]
  };
  const Case cases[] = {
      {legacy("aes-256-gcm:secret@ss.example:8388", "#Node%201"),
       R"({"address":"ss.example","method":"aes-256-gcm","password":"secret","port":8388})"},
      {legacy("chacha20-ietf-poly1305:p@ss:w@[::1]:443"),
       R"({"address":"[::1]","method":"chacha20-ietf-poly1305","password":"p@ss:w","port":443})"},
      // Unpadded and in the URL-safe alphabet: the password holds "?>>" and "/".
      {"ss://bTpwPz4-Lz9AaDox", R"({"address":"h","method":"m","password":"p?>>/?","port":1})"},
      {"SS://" + base64_encode("m:p@h:2"),
       R"({"address":"h","method":"m","password":"p","port":2})"},
      {legacy("m:p@h"), R"({"address":"h","method":"m","password":"p","port":null})"},
  };
  for (const auto& c : cases) {
    const Json out = built("shadowsocks", c.link);
    EXPECT_EQ(out["settings"]["servers"][0], Json::parse(c.want)) << c.link;
  }
}

}  // namespace
}  // namespace brindlemar
