/*
 * Builds the Xray configuration document for one node from its data, the local ports and the
 * user's options. A node with a full provider configuration is checked and handed to
 * merge_provider_config. For other nodes a proxy outbound is made from the link or by
 * build_proxy_outbound, adjusted in place, and then joined with local inbounds, routing, DNS and
 * optional statistics. Outbound tags tie the sections together, so a tag changed in one place must
 * change wherever it is referred to. Constant parts are copied from one shared static value.
 */
#include <map>

#include "brindlemar/config.h"
#include "brindlemar/routing.h"
#include "brindlemar/text.h"
#include "stats_api.h"
#include "url_link.h"

namespace brindlemar {

namespace {

using Params = std::map<std::string, std::string>;

// Tells a missing key from an empty value: "alpn=" gives an empty string, not nullopt, and so
// still overrides what the builder set.
std::optional<std::string> present(const Params& q, const std::string& key) {
  auto it = q.find(key);
  if (it == q.end()) return std::nullopt;
  return it->second;
}

Json split_alpn(std::string_view value) {
  Json out = Json::array();
  while (true) {
    const auto comma = value.find(',');
    const auto piece = value.substr(0, comma);
    // Empty pieces are skipped: "h2,,http/1.1" gives two entries, and an empty value gives an
    // empty array.
    if (!piece.empty()) out.push_back(std::string(piece));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

// Values of the link that the outbound builder does not carry: the decoded user, TLS details and
// the settings of the newer transports. Only for vless and trojan nodes without a saved outbound.
std::expected<void, std::string> apply_link_parameters(const link_detail::UrlLink& link, bool vless,
                                                       Json& proxy) {
  // Changes proxy in place, so after an error it may be partly updated; generate_xray_config then
  // returns the error and drops it.
  const Params& q = link.params;
  std::string user = percent_decode_lossy(link.url.username);

  // The builder made these paths for a link-built outbound.
  if (vless) {
    Json& u = proxy["settings"]["vnext"][0]["users"][0];
    u["id"] = std::move(user);
    u["encryption"] = param_or(q, "encryption", "none");
    // Only vision flows are known to the core; the builder drops the others and so does this step.
    if (auto flow = present(q, "flow"); flow && flow->find("vision") != std::string::npos) {
      u["flow"] = std::move(*flow);
    }
  } else {
    // A trojan link carries its password in the user part of the URL.
    proxy["settings"]["servers"][0]["password"] = std::move(user);
  }

  auto ss_it = proxy.find("streamSettings");
  // Everything below, for either protocol, reads or extends this object, so without it the link is
  // refused.
  if (ss_it == proxy.end() || !ss_it->is_object()) {
    return std::unexpected(std::string("Нет transport settings"));
  }
  Json& ss = *ss_it;

  // The TLS parameters are used only if the outbound already has "tls" as its security; the link's
  // parameters do not switch TLS on here.
  if (auto sec = ss.find("security"); sec != ss.end() && *sec == "tls") {
    if (!ss.contains("tlsSettings")) ss["tlsSettings"] = Json::object();
    Json& tls = ss["tlsSettings"];
    if (!tls.is_object()) return std::unexpected(std::string("Некорректный TLS"));
    if (auto alpn = present(q, "alpn")) tls["alpn"] = split_alpn(*alpn);
    // With neither parameter in the link, the builder's allowInsecure is left alone. Otherwise it
    // is written explicitly: "1" and any casing of "true" give true, and other values, the empty
    // one included, give false.
    if (auto insecure = insecure_param_fallback(present(q, "allowInsecure"), q)) {
      tls["allowInsecure"] = *insecure == "1" || is_true_ignore_case(*insecure);
    }
    if (auto ech = present(q, "ech")) tls["echConfigList"] = *ech;
  }
  // The key is added only to existing REALITY settings; no such section is created here.
  if (auto reality = ss.find("realitySettings"); reality != ss.end() && reality->is_object()) {
    if (auto pqv = present(q, "pqv")) (*reality)["mldsa65Verify"] = *pqv;
  }

  // A missing or non-string network counts as "tcp", which matches no branch below and needs no
  // extra settings.
  std::string network = "tcp";
  if (auto net = ss.find("network"); net != ss.end() && net->is_string()) {
    network = net->get<std::string>();
  }
  if (network == "xhttp" || network == "splithttp") {
    // Built from scratch, so it replaces any settings already there. Both network names write to
    // the same "xhttpSettings" key.
    Json x = Json::object();
    x["host"] = param_or(q, "host", "");
    x["path"] = param_or(q, "path", "/");
    x["mode"] = param_or(q, "mode", "auto");
    // An empty extra is ignored, but one that is not a JSON object fails the whole link rather
    // than being dropped silently.
    if (auto extra = present(q, "extra"); extra && !extra->empty()) {
      auto parsed = parse_json_strict(*extra);
      if (!parsed || !parsed->is_object()) {
        return std::unexpected(std::string("XHTTP extra должен быть JSON-объектом"));
      }
      x["extra"] = std::move(*parsed);
    }
    ss["xhttpSettings"] = std::move(x);
  } else if (network == "grpc") {
    // Unlike the other two transports, the gRPC settings are extended, so keys set by the builder
    // survive.
    if (!ss.contains("grpcSettings")) ss["grpcSettings"] = Json::object();
    Json& grpc = ss["grpcSettings"];
    if (grpc.is_object()) {
      if (auto authority = present(q, "authority")) grpc["authority"] = *authority;
      // Without a mode in the link the present multiMode stays; a mode other than "multi" sets it
      // to false.
      if (auto mode = present(q, "mode")) grpc["multiMode"] = *mode == "multi";
    }
  } else if (network == "httpupgrade") {
    Json upgrade = Json::object();
    upgrade["host"] = param_or(q, "host", "");
    upgrade["path"] = param_or(q, "path", "/");
    ss["httpupgradeSettings"] = std::move(upgrade);
  }

  if (auto pe = present(q, "packetEncoding")) {
    Json& settings = proxy["settings"];
    if (settings.is_object()) settings["packetEncoding"] = *pe;
  }
  return {};
}

// Final touches shared by all proxy outbounds built in node mode. It replaces any tag the outbound
// came with, while a mux section already there stays unless the option is on.
void finish_proxy_outbound(Json& proxy, const XrayOpts& opts) {
  if (!proxy.is_object()) return;
  proxy["tag"] = "proxy";
  if (opts.mux == true) {
    Json mux = Json::object();
    mux["enabled"] = true;
    mux["concurrency"] = 8;
    proxy["mux"] = std::move(mux);
  }
  if (opts.fragment) {
    if (!proxy.contains("streamSettings")) proxy["streamSettings"] = Json::object();
    Json& ss = proxy["streamSettings"];
    if (ss.is_object()) {
      // Indexing creates the key if it is missing, and the next line turns a non-object into an
      // object. An existing sockopt object keeps its other keys.
      Json& sockopt = ss["sockopt"];
      if (!sockopt.is_object()) sockopt = Json::object();
      // This must equal the tag of the fragment outbound that generate_xray_config adds under the
      // same option; otherwise the proxy would dial through an outbound that does not exist.
      sockopt["dialerProxy"] = "fragment";
    }
  }
}

std::string or_default(const std::string& value, const char* fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// The parts of a node-mode document that no input changes, made once: a copy costs less than
// building the value member by member.
struct FixedParts {
  Json sniffing;        // of the local inbounds
  Json socks_settings;  // of the SOCKS inbound
  Json block;           // the blackhole outbound
  Json log;
  Json api;
  Json policy;
};

const FixedParts& fixed_parts() {
  // Built on the first call, and the language makes that initialization thread-safe. Users get a
  // const reference and must copy what they place in a document.
  static const FixedParts parts = [] {
    FixedParts p;
    p.sniffing = Json::object();
    p.sniffing["enabled"] = true;
    p.sniffing["destOverride"] = Json::array({"http", "tls"});
    p.socks_settings = Json::object();
    p.socks_settings["auth"] = "noauth";
    p.socks_settings["udp"] = true;
    p.block = Json::object();
    p.block["tag"] = "block";
    p.block["protocol"] = "blackhole";
    p.log = object_of("loglevel", "warning");
    p.api = Json::object();
    p.api["tag"] = "api";
    p.api["services"] = Json::array({"StatsService"});
    Json system = Json::object();
    // These switches turn on the traffic counters for inbounds and outbounds. The policy reaches a
    // document only when the API port is set.
    for (const char* key : {"statsInboundUplink", "statsInboundDownlink", "statsOutboundUplink",
                            "statsOutboundDownlink"}) {
      system[key] = true;
    }
    p.policy = object_of("system", std::move(system));
    return p;
  }();
  return parts;
}

Json local_inbound(const char* tag, std::uint16_t port, const std::string& listen,
                   const char* protocol, Json settings) {
  Json in = Json::object();
  in["tag"] = tag;
  in["port"] = port;
  in["listen"] = listen;
  in["protocol"] = protocol;
  in["settings"] = std::move(settings);
  in["sniffing"] = fixed_parts().sniffing;
  return in;
}

Json provider_routing_section(const Json& provider) {
  Json rules = Json::array();
  Json private_rule = Json::object();
  // Xray takes the first rule that matches, so this one stands ahead of the provider's rules:
  // private addresses go out directly whatever the provider says. "direct" is the tag of the
  // freedom outbound made in generate_xray_config.
  private_rule["type"] = "field";
  private_rule["outboundTag"] = "direct";
  private_rule["ip"] = private_ip_cidrs();
  rules.push_back(std::move(private_rule));
  if (provider.is_object()) {
    if (auto it = provider.find("rules"); it != provider.end() && it->is_array()) {
      for (const Json& rule : *it) {
        if (!rule.is_object()) {
          rules.push_back(object_of("type", "field"));
        } else if (rule.contains("type")) {
          rules.push_back(rule);
        } else {
          // The provider's JSON is const, so the missing type is added to a copy. Rules keep their
          // order, which decides which one matches first.
          Json copy = rule;
          copy["type"] = "field";
          rules.push_back(std::move(copy));
        }
      }
    }
  }
  // Used unless the provider gives a non-empty string.
  std::string strategy = "IPIfNonMatch";
  if (provider.is_object()) {
    if (auto it = provider.find("domainStrategy");
        it != provider.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      strategy = it->get<std::string>();
    }
  }
  Json routing = Json::object();
  routing["domainStrategy"] = strategy;
  routing["rules"] = std::move(rules);
  if (provider.is_object()) {
    // Of the remaining provider keys only these two are carried over, unchanged and only when not
    // blank; others are dropped.
    for (const char* key : {"domainMatcher", "balancers"}) {
      if (auto it = provider.find(key); it != provider.end() && !is_blank(*it)) routing[key] = *it;
    }
  }
  return routing;
}

}  // namespace

bool is_true_ignore_case(std::string_view text) {
  return equals_ignore_ascii_case(text, "true");
}

// Presence decides, not content: with "allowInsecure=0&insecure=1" the result is "0", and an empty
// allowInsecure also hides insecure.
std::optional<std::string> insecure_param_fallback(
    std::optional<std::string> allow_insecure, const std::map<std::string, std::string>& params) {
  if (allow_insecure) return allow_insecure;
  if (auto it = params.find("insecure"); it != params.end()) return it->second;
  return std::nullopt;
}

std::expected<Json, std::string> generate_xray_config(const VpnNode& node, std::uint16_t socks_port,
                                                      std::uint16_t http_port,
                                                      const std::string& listen,
                                                      std::uint16_t api_port,
                                                      const XrayOpts& opts) {
  // A node with a full provider configuration never falls back to its link: the configuration must
  // be valid JSON with a non-empty outbounds array, or the call fails.
  if (node.provider_config) {
    auto config = parse_json_strict(*node.provider_config);
    if (!config) return std::unexpected("Повреждён полный конфиг провайдера: " + config.error());
    if (config->is_object()) {
      auto outbounds = config->find("outbounds");
      if (outbounds != config->end() && outbounds->is_array() && !outbounds->empty()) {
        return merge_provider_config(std::move(*config), socks_port, http_port, listen, api_port,
                                     opts);
      }
    }
    return std::unexpected(std::string("В полном конфиге провайдера отсутствуют outbounds"));
  }

  Json proxy;
  const bool vless = node.protocol == "vless";
  // A saved outbound takes precedence over the link, so for such a node the link's parameters are
  // not laid over the result here.
  if (!node.outbound && (vless || node.protocol == "trojan")) {
    // One reading of the link serves the builder and the parameters laid over its outbound.
    auto link = link_detail::read_url_link(node.raw_link);
    if (!link) return std::unexpected(std::move(link.error()));
    proxy = vless ? link_detail::vless_outbound(*link) : link_detail::trojan_outbound(*link);
    if (auto applied = apply_link_parameters(*link, vless, proxy); !applied) {
      return std::unexpected(applied.error());
    }
  } else {
    auto built = build_proxy_outbound(node);
    if (!built) return std::unexpected(std::move(built.error()));
    proxy = std::move(*built);
  }
  // Done after both branches, so that the tag, mux and fragment options apply however the outbound
  // was made.
  finish_proxy_outbound(proxy, opts);

  const FixedParts& fixed = fixed_parts();
  // Any preference other than "ipv4" or "ipv6" gives "AsIs".
  const char* strategy = opts.ip_pref == "ipv4"   ? "UseIPv4"
                         : opts.ip_pref == "ipv6" ? "UseIPv6"
                                                  : "AsIs";
  Json direct = Json::object();
  direct["tag"] = "direct";
  direct["protocol"] = "freedom";
  direct["settings"] = object_of("domainStrategy", strategy);
  // The order matters: Xray sends traffic that no rule matches to the first outbound, so the proxy
  // must stay in front.
  Json outbounds = Json::array({std::move(proxy), std::move(direct), fixed.block});
  if (opts.fragment) {
    Json fragment = Json::object();
    // Each empty field gets its own default, so a caller may set just one of the three.
    fragment["packets"] = or_default(opts.fragment->packets, "1-3");
    fragment["length"] = or_default(opts.fragment->length, "50-100");
    fragment["interval"] = or_default(opts.fragment->interval, "10-20");
    Json out = Json::object();
    out["tag"] = "fragment";
    out["protocol"] = "freedom";
    out["settings"] = object_of("fragment", std::move(fragment));
    outbounds.push_back(std::move(out));
  }

  Json inbounds =
      Json::array({local_inbound("socks-in", socks_port, listen, "socks", fixed.socks_settings),
                   local_inbound("http-in", http_port, listen, "http", Json::object())});
  // Port 0 means no statistics API. The same test guards the routing rule and the stats, api and
  // policy sections below; they belong together, so keep the conditions equal.
  if (api_port != 0) inbounds.push_back(stats_detail::api_inbound(api_port));

  // Not const, unlike the two below, because its value is moved into the document later.
  auto provider_dns = parse_optional_json(node.provider_dns);
  const auto provider_observatory = parse_optional_json(node.provider_observatory);
  const auto provider_routing = parse_optional_json(node.provider_routing);

  // The provider's routing replaces the generated rules as a whole; opts has no say in the routing
  // then.
  Json routing =
      provider_routing ? provider_routing_section(*provider_routing) : build_routing_rules(opts);
  if (api_port != 0 && routing.is_object()) {
    if (auto rules = routing.find("rules"); rules != routing.end() && rules->is_array()) {
      // Inserted at the front, before even the private-address rule, so that no other rule is
      // tried ahead of it.
      rules->insert(rules->begin(), stats_detail::api_rule());
    }
  }

  Json doc = Json::object();
  doc["log"] = fixed.log;
  doc["inbounds"] = std::move(inbounds);
  doc["outbounds"] = std::move(outbounds);
  doc["routing"] = std::move(routing);
  // The provider's DNS wins over the options. If neither yields a section, the document has no
  // "dns" key at all.
  if (provider_dns) {
    doc["dns"] = std::move(*provider_dns);
  } else if (auto dns = build_dns_section(opts)) {
    doc["dns"] = std::move(*dns);
  }
  if (provider_observatory && provider_observatory->is_object()) {
    for (const char* key : {"observatory", "burstObservatory"}) {
      auto it = provider_observatory->find(key);
      // A missing or blank section is left out rather than written as an empty value.
      if (it != provider_observatory->end() && !is_blank(*it)) doc[key] = *it;
    }
  }
  if (api_port != 0) {
    // In Xray an empty "stats" object is enough to enable counting; the policy chooses what is
    // counted and the api section offers the service that reads it.
    doc["stats"] = Json::object();
    doc["api"] = fixed.api;
    doc["policy"] = fixed.policy;
  }
  return doc;
}

}  // namespace brindlemar
