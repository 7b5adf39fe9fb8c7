/*
 * Turns a share link into a VpnNode and supplies the Base64 and transport helpers for that.
 * parse_proxy_link chooses by prefix: vmess links carry Base64 JSON, the others are parsed as URLs
 * with the help of the kUrlSchemes table. It reports no errors: a link that cannot be read becomes
 * an unsupported node that is handed the id and the link. Old Shadowsocks links are rewritten to
 * the URL form before parsing, but the node keeps the link as it came.
 */
#include "brindlemar/parse.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

#include "brindlemar/base64.h"
#include "brindlemar/json.h"
#include "brindlemar/text.h"
#include "brindlemar/url.h"

namespace brindlemar {

namespace {

// Full Unicode lower-casing in the root locale (so a KELVIN SIGN reads as "k", like the links'
// producers compare).
std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

enum class Scheme { kVless, kTrojan, kShadowsocks, kKorvantide, kHysteria2 };

// The default name stands in for a missing or empty fragment, the default port for a URL without
// one. A default port of 0 therefore marks a link that named no port.
struct UrlScheme {
  std::string_view prefix;
  Scheme scheme;
  std::string_view protocol;
  std::string_view default_name;
  std::uint16_t default_port;
};

// parse_proxy_link picks the Shadowsocks entry by its index 2, so entries must not be inserted or
// moved ahead of it.
constexpr std::array<UrlScheme, 6> kUrlSchemes = {{
    {"vless://", Scheme::kVless, "vless", "Unknown VLess", 0},
    {"trojan://", Scheme::kTrojan, "trojan", "Unknown Trojan", 0},
    {"ss://", Scheme::kShadowsocks, "shadowsocks", "Unknown ShadowSocks", 0},
    {"korvantide://", Scheme::kKorvantide, "korvantide", "KorvanTide", 443},
    {"hysteria2://", Scheme::kHysteria2, "hysteria2", "Hysteria2", 443},
    {"hy2://", Scheme::kHysteria2, "hysteria2", "Hysteria2", 443},
}};

// The view points into the optional's string. Given a temporary, it is valid only to the end of
// the full expression, which is enough for the transport_of calls below.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

KorvantideParams korvantide_params(const HttpUrl& url) {
  KorvantideParams k;
  k.token = percent_decode_lossy(url.username);
  const auto cc = query_param(url, "cc");
  // Any value other than "cubic", in whatever letter case, selects brutal.
  k.cc = cc && lower(*cc) == "cubic" ? "cubic" : "brutal";

  auto streams = query_param(url, "max_streams");
  // The second name is tried only when the first is absent: "max_streams=0&streams=8" gives the
  // default 256, not 8.
  if (!streams) streams = query_param(url, "streams");
  const auto max_streams = streams ? parse_unsigned<std::uint32_t>(*streams) : std::nullopt;
  k.max_streams = max_streams && *max_streams != 0 ? *max_streams : 256;

  const auto bps_text = query_param(url, "brutal_bps");
  const std::uint64_t bps =
      bps_text ? parse_unsigned<std::uint64_t>(*bps_text).value_or(0) : std::uint64_t{0};
  // The rate stays unset for cubic, and for a value that is zero, missing or not a number.
  if (k.cc == "brutal" && bps > 0) k.brutal_bps = bps;

  const auto sni = query_param(url, "sni");
  k.sni = sni ? *sni : url.host;
  return k;
}

VpnNode parse_url_link(const UrlScheme& s, std::string link, std::string id) {
  // The caller must have matched s.prefix already, since its length is cut off unchecked. substr
  // copies, so link is still whole for the failure path and for raw_link.
  auto url = parse_http_url("http://" + link.substr(s.prefix.size()));
  if (!url) return VpnNode::unsupported(std::move(id), std::move(link));

  VpnNode node;
  node.id = std::move(id);
  node.protocol = s.protocol;
  node.name = url->fragment ? percent_decode_lossy(*url->fragment) : std::string();
  if (node.name.empty()) node.name = s.default_name;
  node.address = url->host;
  node.port = url->port.value_or(s.default_port);

  switch (s.scheme) {
    case Scheme::kVless:
      node.transport =
          transport_of(as_view(query_param(*url, "type")), as_view(query_param(*url, "security")));
      break;
    case Scheme::kTrojan: {
      // Trojan implies TLS, so a link without type and security is labelled "TLS", where the same
      // vless link is labelled "TCP". The named variable keeps the text alive while its view is in
      // use.
      const auto security = query_param(*url, "security");
      node.transport = transport_of(as_view(query_param(*url, "type")),
                                    security ? std::string_view(*security) : "tls");
      break;
    }
    case Scheme::kShadowsocks:
      break;
    case Scheme::kKorvantide:
      node.transport = "KorvanTide";
      node.korvantide = korvantide_params(*url);
      break;
    case Scheme::kHysteria2:
      node.transport = "Hysteria2";
      break;
  }
  node.raw_link = std::move(link);
  return node;
}

// The returned view refers to the string inside object, which must outlive it.
std::optional<std::string_view> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// Returns 0 for a port that is missing, out of range or of another type: 443 and "443" give 443,
// while 70000 and 443.0 give 0.
std::uint16_t vmess_port(const Json& object) {
  if (!object.is_object()) return 0;
  const auto it = object.find("port");
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= 65535 ? static_cast<std::uint16_t>(v) : 0;
  }
  if (it->is_number_integer()) {  // a negative integer
    const auto v = it->get<std::int64_t>();
    return v >= 0 && v <= 65535 ? static_cast<std::uint16_t>(v) : 0;
  }
  if (it->is_string()) {
    return parse_unsigned<std::uint16_t>(it->get_ref<const std::string&>()).value_or(0);
  }
  return 0;
}

VpnNode parse_vmess_link(std::string link, std::string id) {
  constexpr std::string_view kPrefix = "vmess://";
  const auto bytes = normalize_and_decode_base64(std::string_view(link).substr(kPrefix.size()));
  if (!bytes) return VpnNode::unsupported(std::move(id), std::move(link));
  const auto value = parse_json_strict(*bytes);
  // Valid JSON of another kind than an object is still accepted and leads to the default name, an
  // empty address and port 0.
  if (!value) return VpnNode::unsupported(std::move(id), std::move(link));

  VpnNode node;
  node.id = std::move(id);
  node.protocol = "vmess";
  node.port = vmess_port(*value);
  const auto ps = text_member(*value, "ps");
  node.name = ps && !ps->empty() ? std::string(*ps) : "Unknown VMess";
  node.address = std::string(text_member(*value, "add").value_or(""));
  node.transport = transport_of(text_member(*value, "net"), text_member(*value, "tls"));
  node.raw_link = std::move(link);
  return node;
}

}  // namespace

VpnNode parse_proxy_link(std::string link, std::string id) {
  if (link.starts_with("vmess://")) return parse_vmess_link(std::move(link), std::move(id));
  if (link.starts_with("ss://")) {
    if (auto sip002 = sip002_of_legacy_shadowsocks(link)) {
      VpnNode node = parse_url_link(kUrlSchemes[2], std::move(*sip002), std::move(id));
      // parse_url_link stored the rewritten link, so the one received is put back.
      node.raw_link = std::move(link);
      return node;
    }
  }
  for (const auto& s : kUrlSchemes) {
    if (link.starts_with(s.prefix)) return parse_url_link(s, std::move(link), std::move(id));
  }
  return VpnNode::unsupported(std::move(id), std::move(link));
}

// The transport name takes precedence over the security: "ws" with "tls" gives "WS". Security
// decides the label only for tcp and network names not listed here, and "TCP" is left when neither
// matches.
std::string transport_of(std::optional<std::string_view> network,
                         std::optional<std::string_view> security) {
  const std::string net = lower(network.value_or("tcp"));
  if (net == "ws" || net == "websocket") return "WS";
  if (net == "h2" || net == "h2c" || net == "http") return "HTTP/2";
  if (net == "grpc") return "gRPC";
  if (net == "kcp" || net == "mkcp") return "mKCP";
  if (net == "xhttp" || net == "splithttp") return "XHTTP";
  const std::string sec = lower(security.value_or(""));
  if (sec == "tls" || sec == "xtls") return "TLS";
  if (sec == "reality") return "Reality";
  return "TCP";
}

std::optional<std::string> sip002_of_legacy_shadowsocks(std::string_view link) {
  constexpr std::string_view kPrefix = "ss://";
  if (!starts_with_ignore_ascii_case(link, kPrefix)) return std::nullopt;
  const std::string_view rest = link.substr(kPrefix.size());
  const std::string_view body = rest.substr(0, rest.find_first_of("?#"));
  if (body.empty()) return std::nullopt;  // the SIP002 form names its server after an "@"
  const auto decoded = normalize_and_decode_base64(body);
  if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
  // The last "@" is the separator, because a password may contain one and a host cannot. Nothing
  // after it means there is no server.
  const auto at = decoded->rfind('@');
  if (at == std::string::npos || at + 1 == decoded->size()) return std::nullopt;

  // The user part in unpadded URL-safe Base64, which needs no escaping inside a URL.
  std::string user = base64_encode(std::string_view(*decoded).substr(0, at));
  while (!user.empty() && user.back() == '=') user.pop_back();
  for (char& c : user) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  std::string out(kPrefix);
  out += user;
  out += '@';
  out.append(*decoded, at + 1);
  // The query and fragment were never part of the Base64 text, so they are appended unchanged.
  out.append(rest.substr(body.size()));
  return out;
}

// Accepts both Base64 alphabets, with or without padding. The result is raw bytes; callers that
// need text check the UTF-8 themselves.
std::optional<std::string> normalize_and_decode_base64(std::string_view text) {
  std::string normalized(text);
  for (char& c : normalized) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (normalized.size() % 4 != 0) normalized.push_back('=');
  auto bytes = base64_decode(normalized);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Tries the normalised text first and accepts it only as valid UTF-8. Next the text is decoded
// exactly as given, with invalid UTF-8 replaced; if that fails too, the input comes back
// unchanged, so this never reports an error.
std::string decode_base64_safe(std::string text) {
  if (auto bytes = normalize_and_decode_base64(text); bytes && is_valid_utf8(*bytes)) {
    return std::move(*bytes);
  }
  if (auto bytes = base64_decode(text)) return utf8_lossy(*bytes);
  return text;
}

}  // namespace brindlemar
