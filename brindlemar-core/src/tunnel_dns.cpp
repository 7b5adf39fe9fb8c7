/*
 * Adds a local DNS entrance to a finished core config: an inbound on the loopback address, a "dns"
 * outbound, and a routing rule joining the two, all under the tag kTunDnsTag. The document is
 * edited in place. This has to follow merge_provider_config, which replaces the inbounds and
 * refuses rules that name others.
 */
#include "brindlemar/config.h"

namespace brindlemar {

namespace {

bool carries_reserved_tag(const Json& doc, const char* key) {
  auto list = doc.find(key);
  if (list == doc.end() || !list->is_array()) return false;
  for (const Json& item : *list) {
    if (!item.is_object()) continue;
    auto tag = item.find("tag");
    if (tag != item.end() && tag->is_string() && tag->get_ref<const std::string&>() == kTunDnsTag) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::expected<void, std::string> add_tunnel_dns(Json& document) {
  // Null passes this check but still fails below, since its new "inbounds" member is null and not
  // an array.
  if (!document.is_object() && !document.is_null()) {
    return std::unexpected(std::string("Не объект"));
  }
  // Both lists are checked before the first edit, so a clash leaves the document untouched.
  if (document.is_object() &&
      (carries_reserved_tag(document, "inbounds") || carries_reserved_tag(document, "outbounds"))) {
    return std::unexpected(
        std::string("Зарезервированный тег brindlemar-tun-dns уже используется"));
  }
  const std::string tag(kTunDnsTag);

  // On a null document operator[] first makes it an empty object.
  Json& inbounds = document["inbounds"];
  if (!inbounds.is_array()) return std::unexpected(std::string("Нет inbounds"));
  Json inbound = Json::object();
  inbound["tag"] = tag;
  inbound["listen"] = "127.0.0.1";
  inbound["port"] = 10856;
  inbound["protocol"] = "dokodemo-door";
  // Queries arriving on the local port are addressed to port 53 of this server, over TCP as well
  // as UDP.
  inbound["settings"] = {{"address", "1.1.1.1"}, {"network", "tcp,udp"}, {"port", 53}};
  inbounds.push_back(std::move(inbound));

  Json& outbounds = document["outbounds"];
  if (!outbounds.is_array()) return std::unexpected(std::string("Нет outbounds"));
  Json outbound = Json::object();
  outbound["tag"] = tag;
  outbound["protocol"] = "dns";
  outbound["settings"] = Json::object();
  outbounds.push_back(std::move(outbound));

  if (!document.contains("routing")) document["routing"] = Json::object();
  Json& routing = document["routing"];
  if (!routing.is_object()) return std::unexpected(std::string("routing должен быть объектом"));
  if (!routing.contains("rules")) routing["rules"] = Json::array();
  Json& rules = routing["rules"];
  if (!rules.is_array()) return std::unexpected(std::string("routing.rules должен быть массивом"));
  Json rule = Json::object();
  rule["type"] = "field";
  rule["inboundTag"] = Json::array({tag});
  rule["outboundTag"] = tag;
  // The first matching rule wins, so this one goes ahead of private-range and catch-all rules that
  // could also match the queries.
  rules.insert(rules.begin(), std::move(rule));
  return {};
}

}  // namespace brindlemar
