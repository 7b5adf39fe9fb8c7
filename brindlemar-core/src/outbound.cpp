/*
 * Builds the outbound JSON object that the xray core needs to reach a node. build_proxy_outbound
 * prefers the outbound saved with the node and otherwise picks a builder by protocol. The vmess
 * builder decodes a Base64 JSON payload, while vless and trojan links go through read_url_link
 * into a UrlLink and share url_stream for the transport part. Shadowsocks links are first brought
 * to one URL form, then their user part is split into method and password. Failures in decoding or
 * URL parsing travel up as error text.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "brindlemar/base64.h"
#include "brindlemar/config.h"
#include "brindlemar/parse.h"
#include "brindlemar/text.h"
#include "url_link.h"

namespace brindlemar {

namespace {

using Params = std::map<std::string, std::string>;

// A vmess key counts only as a non-empty JSON string.
std::optional<std::string> text_of(const Json& v, const char* key) {
  // The decoded payload can be any JSON value, such as a list or a bare number, so the object
  // check comes before the lookup.
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

// The fallback also covers a key of the wrong type: "path": 5 is treated like a missing path.
std::string text_or(const Json& v, const char* key, std::string fallback) {
  auto t = text_of(v, key);
  return t ? *t : std::move(fallback);
}

// A parameter is given only with a non-empty value.
std::optional<std::string> given(const Params& q, const std::string& key) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Reads "aid" from a string or a number, because links carry both. "64" and 64.9 both give 64; a
// missing key, null or text without leading digits gives 0.
std::int64_t alter_id(const Json& v) {
  if (!v.is_object()) return 0;
  auto it = v.find("aid");
  if (it == v.end()) return 0;
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty()) return 0;
    return parse_leading_int(s).value_or(0);
  }
  // Must come before the is_number_integer branch, which is also true for unsigned values. Numbers
  // above INT64_MAX are clamped here instead of wrapping to negative.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(u, kMax));
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // The double nearest to 2^63 is itself out of range, so compare before converting.
    if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);  // cuts toward zero
  }
  return 0;
}

// The HTTP/2 transport, whatever the protocol above it: the server answers only on its path, and
// without these the core asks for "/" and gets nothing. `host` may list several names.
bool is_http2(std::string_view network) {
  return network == "http" || network == "h2";
}

// Splits host at commas and drops empty pieces: "a.com,,b.com" gives two names. When nothing
// remains, as for ",", the host key is left out rather than written as an empty list.
Json http2_settings(std::string path, const std::optional<std::string>& host) {
  Json http = Json::object();
  http["path"] = std::move(path);
  if (host) {
    Json hosts = Json::array();
    std::string_view rest = *host;
    while (true) {
      const auto comma = rest.find(',');
      // Without a further comma, comma is npos and substr takes the whole remainder, so the last
      // name is added before the loop ends.
      if (const auto piece = rest.substr(0, comma); !piece.empty())
        hosts.push_back(std::string(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!hosts.empty()) http["host"] = std::move(hosts);
  }
  return http;
}

// {"header": {"type": type}}, the header of the tcp and mKCP transports.
Json header_settings(std::string type) {
  Json header = Json::object();
  header["type"] = std::move(type);
  return object_of("header", std::move(header));
}

// The Host header is written even when host is empty. That happens for vless and trojan links
// without a host parameter, while vmess falls back to the server address.
Json ws_settings(std::string host, std::string path) {
  Json ws = Json::object();
  ws["headers"] = object_of("Host", std::move(host));
  ws["path"] = std::move(path);
  return ws;
}

// The payload need not be an object. text_of and alter_id cope with that themselves, and the
// direct lookups below are guarded by obj, so another JSON value leads to defaults and omitted
// keys, not an error.
std::expected<Json, std::string> vmess_outbound(const VpnNode& node) {
  auto decoded = decode_vmess_json(node.raw_link);
  if (!decoded) return std::unexpected(decoded.error());
  const Json& v = *decoded;
  const bool obj = v.is_object();

  const std::string a = text_or(v, "add", "");
  const std::string n = text_or(v, "net", "tcp");
  // v is const, and operator[] on a const object must not be given a missing key, so contains has
  // to run first. The match is exact: "TLS" or true counts as no TLS.
  const bool tls = obj && v.contains("tls") && v["tls"] == "tls";

  Json stream = Json::object();
  if (n == "grpc") stream["grpcSettings"] = object_of("serviceName", text_or(v, "path", ""));
  if (n == "kcp") stream["kcpSettings"] = header_settings(text_or(v, "type", "none"));
  // The network name is passed through as given, even when none of the settings blocks here
  // matches it.
  stream["network"] = n;
  stream["security"] = tls ? "tls" : "none";
  // Without "sni" the server name is the address in "add"; the "host" value is not consulted.
  if (tls) stream["tlsSettings"] = object_of("serverName", text_or(v, "sni", a));
  if (n == "ws") stream["wsSettings"] = ws_settings(text_or(v, "host", a), text_or(v, "path", "/"));
  if (is_http2(n))
    stream["httpSettings"] = http2_settings(text_or(v, "path", "/"), text_of(v, "host"));

  Json user = Json::object();
  user["alterId"] = alter_id(v);
  // The id and the address are copied with whatever JSON type they have, and an absent key stays
  // absent.
  if (obj && v.contains("id")) user["id"] = v["id"];
  user["security"] = "auto";

  Json server = Json::object();
  if (obj && v.contains("add")) server["address"] = v["add"];
  if (obj && v.contains("port")) {
    const Json& p = v["port"];
    if (p.is_string()) {
      // Ports may arrive as text: "443" becomes 443 and "8443x" becomes 8443, while "abc" becomes
      // null. A port that is not a string is copied as it is.
      auto n_port = parse_leading_int(p.get_ref<const std::string&>());
      server["port"] = n_port ? Json(*n_port) : Json(nullptr);
    } else {
      server["port"] = p;
    }
  }
  server["users"] = Json::array({std::move(user)});

  Json out = Json::object();
  out["protocol"] = "vmess";
  out["settings"] = object_of("vnext", Json::array({std::move(server)}));
  out["streamSettings"] = std::move(stream);
  return out;
}

// The server name defaults to the link's host when the link gives no sni.
Json reality_settings(const Params& q, const std::string& host) {
  Json reality = Json::object();
  reality["fingerprint"] = param_or(q, "fp", "chrome");
  reality["publicKey"] = param_or(q, "pbk", "");
  reality["serverName"] = param_or(q, "sni", host);
  reality["shortId"] = param_or(q, "sid", "");
  reality["show"] = false;
  reality["spiderX"] = param_or(q, "spx", "");
  return reality;
}

Json tls_settings(const Params& q, const std::string& host) {
  Json tls = Json::object();
  tls["fingerprint"] = param_or(q, "fp", "chrome");
  tls["serverName"] = param_or(q, "sni", host);
  return tls;
}

// The stream object shared by vless and trojan; `trojan` narrows the transports.
Json url_stream(const Params& q, const std::string& host, const std::string& security,
                bool trojan) {
  // A missing type and an empty "type=" both leave this unset and select tcp, here and in the
  // transport branches below.
  const auto type = given(q, "type");
  Json stream = Json::object();
  stream["network"] = type ? *type : "tcp";
  stream["security"] = security;
  if (security == "reality") {
    stream["realitySettings"] = reality_settings(q, host);
  } else if (security == "tls") {
    stream["tlsSettings"] = tls_settings(q, host);
  }
  if (!type || *type == "tcp") {
    // For trojan over tcp no tcpSettings block is written; vless gets one even without a
    // headerType, with type "none".
    if (!trojan) stream["tcpSettings"] = header_settings(param_or(q, "headerType", "none"));
  } else if (*type == "ws") {
    stream["wsSettings"] = ws_settings(param_or(q, "host", ""), param_or(q, "path", "/"));
  } else if (*type == "grpc") {
    stream["grpcSettings"] = object_of("serviceName", param_or(q, "serviceName", ""));
  } else if (is_http2(*type)) {
    // The host is passed as an optional, not as an empty default, so that http2_settings can omit
    // the key.
    stream["httpSettings"] = http2_settings(param_or(q, "path", "/"), given(q, "host"));
  } else if (*type == "xhttp" && !trojan) {
    Json x = Json::object();
    x["host"] = param_or(q, "host", "");
    x["mode"] = param_or(q, "mode", "auto");
    x["path"] = param_or(q, "path", "/");
    if (auto extra = given(q, "extra")) x["extra"] = std::move(*extra);
    stream["xhttpSettings"] = std::move(x);
  }
  return stream;
}

// Reads the user part as method and password. A legacy link, where the server is inside the Base64
// text too, is rewritten first so that the URL parser can see host and port.
std::expected<Json, std::string> shadowsocks_outbound(const VpnNode& node) {
  const auto sip002 = sip002_of_legacy_shadowsocks(node.raw_link);
  auto url = link_to_http_url(sip002 ? *sip002 : node.raw_link);
  if (!url) return std::unexpected(url.error());
  // Percent escapes are undone first, because padding may arrive as %3D. decode_base64_safe gives
  // back text it cannot decode, so a user part written plainly as method:password still works.
  const std::string d = decode_base64_safe(percent_decode_lossy(url->username));
  std::string method = d, password;
  // The split is at the first colon, so a password may contain more of them: "aes-128-gcm:a:b"
  // gives the password "a:b". Without a colon the whole text is the method and the password stays
  // empty.
  if (auto colon = d.find(':'); colon != std::string::npos) {
    method = d.substr(0, colon);
    password = d.substr(colon + 1);
  }
  if (method.empty()) method = "aes-256-gcm";

  Json server = Json::object();
  server["address"] = url->host;
  server["method"] = method;
  server["password"] = password;
  // A link without a port gives null here, unlike vless and trojan, which assume 443.
  server["port"] = url->port ? Json(*url->port) : Json(nullptr);

  Json out = Json::object();
  out["protocol"] = "shadowsocks";
  out["settings"] = object_of("servers", Json::array({std::move(server)}));
  return out;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return starts_with_ignore_ascii_case(text, prefix);
}

// Length of the Unicode white space character at the start of s (UTF-8), or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  // This does no bounds check, so each use has to follow a test of s.size().
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // U+0085 and U+00A0, the two white space characters with a two-byte encoding.
  if (s.size() >= 2 && b0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    if (b0 == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && at(1) == 0x80 &&
        (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
      return 3;  // U+2000..200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  }
  return 0;
}

}  // namespace

std::expected<HttpUrl, std::string> link_to_http_url(std::string_view link) {
  for (std::string_view prefix : {"vless://", "trojan://", "ss://"}) {
    if (starts_with_ignore_case(link, prefix)) {
      link.remove_prefix(prefix.size());
      break;
    }
  }
  std::string input = "http://";
  input.append(link);
  return parse_http_url(input);
}

std::expected<Json, std::string> decode_vmess_json(std::string_view link) {
  std::string text;
  // Up to three padding characters may be appended below.
  text.reserve(link.size() + 3);
  constexpr std::string_view kScheme = "vmess://";
  for (std::size_t i = 0; i < link.size();) {
    // The scheme is skipped wherever it occurs, not just at the start, so a doubled prefix or
    // links run together do not put its letters into the Base64 text.
    if (link.substr(i).starts_with(kScheme)) {
      i += kScheme.size();
      continue;
    }
    char c = link[i++];
    if (c == '-') c = '+';
    if (c == '_') c = '/';
    text.push_back(c);
  }
  while (text.size() % 4 != 0) text.push_back('=');
  // By now the text uses the standard alphabet and its length is a multiple of four; ten
  // characters, for example, were padded to twelve.
  auto bytes = base64_decode(text);
  if (!bytes) return std::unexpected(bytes.error());
  return parse_json_strict(*bytes);
}

// Reads an integer from the start of the text and ignores what follows the digits: " -12px" gives
// -12. No digits, or a value outside int64_t, gives nothing rather than a clamped number.
std::optional<std::int64_t> parse_leading_int(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  std::size_t digits = 0;
  constexpr std::uint64_t kLimit = 9223372036854775808ULL;  // |INT64_MIN|
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 922337203685477580, digit 8 still passes
    // and reaches kLimit exactly, while digit 9 lowers the bound to 922337203685477579 and is
    // refused.
    if (value > (kLimit - d) / 10) return std::nullopt;
    value = value * 10 + d;
    ++digits;
  }
  // The count tells "0" from text without digits, since both leave value at 0.
  if (digits == 0) return std::nullopt;
  if (negative) {
    // The magnitude 2^63 has no positive int64_t, so casting and negating it would overflow; it is
    // valid only with a minus sign.
    if (value == kLimit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(value);
  }
  if (value == kLimit) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Malformed text is treated like absent text and its error is dropped, so build_proxy_outbound
// then falls back to the link.
std::optional<Json> parse_optional_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = parse_json_strict(*text);
  if (!value || is_blank(*value)) return std::nullopt;
  return std::move(*value);
}

namespace link_detail {

std::expected<UrlLink, std::string> read_url_link(std::string_view link) {
  auto url = link_to_http_url(link);
  if (!url) return std::unexpected(std::move(url.error()));
  UrlLink read{std::move(*url), {}};
  // The map is built from read.url because url has already been moved from.
  read.params = query_map(read.url);
  return read;
}

Json vless_outbound(const UrlLink& link) {
  const Params& q = link.params;
  const std::string& host = link.url.host;

  Json user = Json::object();
  user["encryption"] = "none";
  // A flow is passed on only if it contains "vision"; other values are dropped and the user entry
  // has no flow key.
  if (auto flow = given(q, "flow"); flow && flow->find("vision") != std::string::npos) {
    user["flow"] = std::move(*flow);
  }
  user["id"] = link.url.username;

  Json server = Json::object();
  server["address"] = host;
  server["port"] = link.url.port.value_or(443);
  server["users"] = Json::array({std::move(user)});

  Json out = Json::object();
  out["protocol"] = "vless";
  out["settings"] = object_of("vnext", Json::array({std::move(server)}));
  // Without a security parameter vless is plain, whereas trojan_outbound defaults to tls.
  out["streamSettings"] = url_stream(q, host, param_or(q, "security", "none"), false);
  return out;
}

Json trojan_outbound(const UrlLink& link) {
  const Params& q = link.params;
  const std::string& host = link.url.host;

  Json server = Json::object();
  server["address"] = host;
  server["password"] = link.url.username;
  server["port"] = link.url.port.value_or(443);

  Json out = Json::object();
  out["protocol"] = "trojan";
  out["settings"] = object_of("servers", Json::array({std::move(server)}));
  out["streamSettings"] = url_stream(q, host, param_or(q, "security", "tls"), true);
  return out;
}

}  // namespace link_detail

// A saved outbound wins over the link, which is then not read at all. Saved JSON that is not an
// object yields an empty object instead of a rebuild from the link.
std::expected<Json, std::string> build_proxy_outbound(const VpnNode& node) {
  if (auto saved = parse_optional_json(node.outbound)) {
    return saved->is_object() ? std::move(*saved) : Json::object();
  }
  const std::string& p = node.protocol;
  if (p == "vmess") return vmess_outbound(node);
  if (p == "vless" || p == "trojan") {
    auto link = link_detail::read_url_link(node.raw_link);
    if (!link) return std::unexpected(std::move(link.error()));
    return p == "vless" ? link_detail::vless_outbound(*link) : link_detail::trojan_outbound(*link);
  }
  if (p == "shadowsocks") return shadowsocks_outbound(node);
  if (p == "hysteria2") {
    // The parser recognises this protocol, so it gets its own message in place of the generic one
    // below.
    return std::unexpected(
        std::string("Hysteria2 требует ядра sing-box — этот протокол xray не поддерживает. "
                    "Выберите сервер VLESS / VMess / Trojan / Shadowsocks."));
  }
  return std::unexpected("Config generation for " + p + " not yet implemented");
}

}  // namespace brindlemar
