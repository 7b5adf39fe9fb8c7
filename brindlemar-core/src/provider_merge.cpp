/*
 * Turns a provider's ready-made JSON config into one that runs behind the program's own local
 * ports. merge_provider_config drives the steps on a single document, and the helpers read or edit
 * that document in place. The order of steps matters: tags and sniffing come from the old inbounds
 * before those are replaced, and routing rules are checked against the local inbounds before the
 * "api" inbound joins them. Routing made from the options arrives with the placeholder tags of
 * build_routing_rules, which are mapped here to the tags the provider's outbounds really carry.
 */
#include <array>
#include <string>
#include <vector>

#include "brindlemar/config.h"
#include "brindlemar/routing.h"
#include "stats_api.h"

namespace brindlemar {

namespace {

bool has_text(const Json& obj, const char* key, std::string_view value) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// The result points into `obj`, so it must not be used after that value is changed or moved.
const Json* text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &*it : nullptr;
}

// The provider's log may keep its level and switches but not the files the core would write.
void strip_log_files(Json& doc) {
  auto log = doc.find("log");
  if (log == doc.end() || !log->is_object()) return;
  // Copying a short list of keys drops the rest, file paths included, without having to name them.
  Json kept = Json::object();
  for (const char* key : {"loglevel", "dnsLog", "maskAddress"}) {
    if (auto it = log->find(key); it != log->end()) kept[key] = *it;
  }
  *log = std::move(kept);
}

// The tag of the first outbound with this protocol, or a generated outbound appended for it.
std::expected<std::string, std::string> role_tag(Json& outbounds, std::string_view protocol,
                                                 std::string_view role) {
  for (const Json& out : outbounds) {
    if (!has_text(out, "protocol", protocol)) continue;
    if (const Json* tag = text_member(out, "tag")) return tag->get<std::string>();
    // The first outbound of the protocol decides: when it has no text tag, later ones are not
    // tried and an outbound is generated instead.
    break;
  }
  // Role "direct" gives "brindlemar-header-direct". If the provider already uses that tag, rules
  // could not tell the two outbounds apart, so this is an error.
  const std::string generated = "brindlemar-header-" + std::string(role);
  for (const Json& out : outbounds) {
    if (has_text(out, "tag", generated)) {
      return std::unexpected("Тег " + generated + " уже используется");
    }
  }
  Json out = Json::object();
  out["tag"] = generated;
  out["protocol"] = std::string(protocol);
  out["settings"] = Json::object();
  outbounds.push_back(std::move(out));
  return generated;
}

std::expected<void, std::string> add_routing_from_options(Json& doc, const XrayOpts& opts) {
  auto outbounds = doc.find("outbounds");
  if (outbounds == doc.end() || !outbounds->is_array()) {
    return std::unexpected(std::string("Нет outbounds"));
  }
  // The first outbound takes the "proxy" role, because the core sends traffic there when no rule
  // matches.
  const Json* main_tag = outbounds->empty() ? nullptr : text_member(outbounds->front(), "tag");
  if (!main_tag) {
    return std::unexpected(std::string("Для роутинга из заголовка нужен tag основного outbound"));
  }
  // A copy is needed: role_tag may append to the array, which can move its elements and leave
  // `main_tag` dangling.
  const std::string proxy = main_tag->get<std::string>();
  auto direct = role_tag(*outbounds, "freedom", "direct");
  if (!direct) return std::unexpected(direct.error());
  auto block = role_tag(*outbounds, "blackhole", "block");
  if (!block) return std::unexpected(block.error());

  Json routing = build_routing_rules(opts);
  if (auto rules = routing.find("rules"); rules != routing.end() && rules->is_array()) {
    for (Json& rule : *rules) {
      if (!rule.is_object()) continue;
      auto tag = rule.find("outboundTag");
      if (tag == rule.end() || !tag->is_string()) continue;
      // One else-if chain, so a tag is mapped once. If the main outbound is itself tagged
      // "direct", a "proxy" rule becomes "direct" and is not mapped again to the freedom outbound.
      if (*tag == "proxy") {
        *tag = proxy;
      } else if (*tag == "direct") {
        *tag = *direct;
      } else if (*tag == "block") {
        *tag = *block;
      }
    }
  }
  doc["routing"] = std::move(routing);
  return {};
}

// With global proxy on and all six lists empty there is nothing to route apart, so no routing
// section is added, not even the private-range rule.
bool wants_routing(const RoutingConfig& r) {
  return !r.global_proxy || !r.direct_sites.empty() || !r.direct_ip.empty() ||
         !r.proxy_sites.empty() || !r.proxy_ip.empty() || !r.block_sites.empty() ||
         !r.block_ip.empty();
}

// The tag of the provider's first inbound of this protocol when it is a text, else the default.
Json local_tag(const Json& doc, std::string_view protocol, const char* fallback) {
  if (auto inbounds = doc.find("inbounds"); inbounds != doc.end() && inbounds->is_array()) {
    for (const Json& in : *inbounds) {
      if (!has_text(in, "protocol", protocol)) continue;
      if (const Json* tag = text_member(in, "tag")) return *tag;
      // An inbound of the protocol without a text tag ends the search, and the default is used.
      break;
    }
  }
  return fallback;
}

Json local_inbound(Json tag, std::uint16_t port, const std::string& listen, const char* protocol) {
  Json in = Json::object();
  in["tag"] = std::move(tag);
  in["port"] = port;
  in["listen"] = listen;
  in["protocol"] = protocol;
  in["sniffing"] = {{"enabled", true},
                    {"destOverride", Json::array({"http", "tls", "quic", "fakedns"})},
                    {"routeOnly", true}};
  return in;
}

// The rule that hands the "api" inbound to the statistics service, with or without its type.
bool is_statistics_rule(const Json& rule) {
  // Works on a copy, so the rule itself keeps its "type". Comparing whole objects means a rule
  // with one more condition is not taken for ours.
  Json bare = rule;
  if (bare.is_object()) bare.erase("type");
  Json ours = stats_detail::api_rule();
  ours.erase("type");
  return bare == ours && (!rule.contains("type") || rule["type"] == "field");
}

void drop_statistics_rules(Json& doc) {
  auto routing = doc.find("routing");
  if (routing == doc.end() || !routing->is_object()) return;
  auto rules = routing->find("rules");
  if (rules == routing->end() || !rules->is_array()) return;
  Json kept = Json::array();
  for (Json& rule : *rules) {
    if (!is_statistics_rule(rule)) kept.push_back(std::move(rule));
  }
  *rules = std::move(kept);
}

}  // namespace

// Port 0 for `http_port` or `api_port` switches that inbound off. Fails when the config is not an
// object, when option routing cannot be mapped to outbounds, or when a rule names an inbound that
// will not exist.
std::expected<Json, std::string> merge_provider_config(Json config, std::uint16_t socks_port,
                                                       std::uint16_t http_port,
                                                       const std::string& listen,
                                                       std::uint16_t api_port,
                                                       const XrayOpts& opts) {
  if (!config.is_object()) return std::unexpected(std::string("провайдерский конфиг не объект"));
  Json doc = std::move(config);
  // The core's files and listeners are the program's to choose, not the provider's: the management
  // interface and the metrics listener go.
  const bool provider_api = doc.erase("api") != 0;
  doc.erase("metrics");
  strip_log_files(doc);
  const bool stats = api_port != 0;

  // The provider's own dns section wins; the options fill in only when there is none.
  if (!doc.contains("dns")) {
    if (auto dns = build_dns_section(opts)) doc["dns"] = std::move(*dns);
  }

  if (opts.routing && !doc.contains("routing") && wants_routing(*opts.routing)) {
    if (auto added = add_routing_from_options(doc, opts); !added) {
      return std::unexpected(added.error());
    }
  }

  // Built aside, because local_tag and the loop below still read the provider's inbounds from
  // `doc`. Reusing their tags keeps the provider's inboundTag rules working.
  Json inbounds = Json::array();
  inbounds.push_back(local_inbound(local_tag(doc, "socks", "socks"), socks_port, listen, "socks"));
  inbounds.back()["settings"] = {{"auth", "noauth"}, {"udp", true}};
  // Two listeners cannot share one address and port, so an HTTP port equal to the SOCKS port adds
  // nothing.
  if (http_port != 0 && http_port != socks_port) {
    inbounds.push_back(local_inbound(local_tag(doc, "http", "http"), http_port, listen, "http"));
  }

  if (auto old = doc.find("inbounds"); old != doc.end() && old->is_array()) {
    for (Json& in : inbounds) {
      for (const Json& prev : *old) {
        if (!prev.is_object()) continue;
        auto tag = prev.find("tag");
        // Settings are taken from the first old inbound with the same tag; its port, address and
        // credentials are left behind.
        if (tag == prev.end() || *tag != in["tag"]) continue;
        if (auto it = prev.find("sniffing"); it != prev.end()) in["sniffing"] = *it;
        if (auto it = prev.find("allocate"); it != prev.end()) in["allocate"] = *it;
        break;
      }
    }
  }

  // The provider's statistics wiring goes with its interface: its own statistics rule would
  // duplicate ours, or point at an interface that is not there.
  if (provider_api) drop_statistics_rules(doc);

  // Rules may name only the local inbounds; the "api" inbound is not one of them yet.
  if (auto routing = doc.find("routing"); routing != doc.end() && routing->is_object()) {
    if (auto rules = routing->find("rules"); rules != routing->end() && rules->is_array()) {
      for (const Json& rule : *rules) {
        if (!rule.is_object()) continue;
        auto tags = rule.find("inboundTag");
        if (tags == rule.end() || !tags->is_array()) continue;
        for (const Json& tag : *tags) {
          bool local = false;
          for (const Json& in : inbounds) local = local || in["tag"] == tag;
          // A rule for an inbound that is about to vanish would silently never match, so the merge
          // fails and names the tag. For example, a rule for "tun-in" is refused when the local
          // tags are "socks" and "http".
          if (!local) {
            return std::unexpected("Правило ссылается на неподдерживаемый локальный inbound " +
                                   dump_json(tag) + ". Настройте SOCKS/HTTP вход профиля.");
          }
        }
      }
    }
  }

  if (stats) {
    if (!doc.contains("routing")) doc["routing"] = {{"rules", Json::array()}};
    Json& routing = doc["routing"];
    if (routing.is_object() && !routing.contains("rules")) routing["rules"] = Json::array();
    inbounds.push_back(stats_detail::api_inbound(api_port));
    if (routing.is_object() && routing["rules"].is_array()) {
      Json& rules = routing["rules"];
      // The core takes the first matching rule, so ours goes to the front, where a provider's
      // catch-all cannot claim the statistics traffic first.
      rules.insert(rules.begin(), stats_detail::api_rule());
    }
  }

  // From here on the provider's inbounds are gone; whatever is needed from them has to be read
  // above.
  doc["inbounds"] = std::move(inbounds);

  if (stats) {
    doc["api"] = {{"tag", "api"}, {"services", Json::array({"StatsService"})}};
    if (!doc.contains("stats")) doc["stats"] = Json::object();
    if (!doc.contains("policy")) doc["policy"] = Json::object();
    Json& policy = doc["policy"];
    if (policy.is_object()) {
      if (!policy.contains("system")) policy["system"] = Json::object();
      Json& system = policy["system"];
      if (system.is_object()) {
        for (const char* key : {"statsInboundUplink", "statsInboundDownlink"}) {
          // Only absent switches are filled in, so a value set by the provider stands.
          if (!system.contains(key)) system[key] = true;
        }
      }
    }
  }

  if (!doc.contains("log")) doc["log"] = {{"loglevel", "warning"}};
  return doc;
}

}  // namespace brindlemar
