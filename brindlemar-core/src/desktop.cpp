/*
 * Turns a loosely typed node record into a VpnNode, reads the connect options and has
 * generate_xray_config build the document, which add_tunnel_dns extends last when a tunnel is
 * wanted. Missing or wrongly typed text fields fall back to defaults, while an outbound without a
 * provider configuration, a port above 65535 or a failed step ends the build with an error text. A
 * document on which add_tunnel_dns fails is dropped, since it may be partly changed.
 */
#include "brindlemar/desktop.h"

#include "brindlemar/config.h"
#include "brindlemar/types.h"

namespace brindlemar {

namespace {

// A value of another type, null included, gives the fallback just as a missing key does; nothing
// is converted to text.
std::string string_or(const Json& record, const char* key, const char* fallback) {
  auto it = record.find(key);
  if (it != record.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// Only a missing key gives none: a null value becomes the text "null", and a string keeps its JSON
// quotes.
std::optional<std::string> json_text(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  return dump_json(*it);
}

}  // namespace

std::expected<Json, std::string> build_desktop_xray(Json node, Json opts, std::uint16_t socks_port,
                                                    std::uint16_t http_port, std::string listen,
                                                    std::uint16_t api_port, bool tunnel) {
  // A record that is not an object reads like an empty one.
  const Json record = node.is_object() ? std::move(node) : Json::object();

  // The generator reads the link itself; the labels the share-link parser would add (transport,
  // korvantide parameters) are the server list's and never reach the document.
  VpnNode vpn = VpnNode::unsupported(string_or(record, "id", "desktop"), "");
  if (auto link = record.find("rawLink"); link != record.end() && link->is_string()) {
    vpn.raw_link = link->get<std::string>();
  }

  // Presence alone counts here, whatever the values hold, and this refusal comes before the port
  // and the options are looked at.
  if (record.contains("outbound") && !record.contains("providerConfig")) {
    return std::unexpected(
        std::string("Сохранённый профиль не содержит полного конфига. Обновите подписку."));
  }

  vpn.name = string_or(record, "name", "Node");
  vpn.protocol = string_or(record, "type", "xray");
  vpn.address = string_or(record, "address", "");

  vpn.port = 443;
  if (auto port = record.find("port"); port != record.end()) {
    // Parsed non-negative integers are unsigned; negative ones and fractions fall back to 443.
    if (port->is_number_unsigned()) {
      const auto value = port->get<std::uint64_t>();
      // Must come before the narrowing cast, which would turn 65536 into 0.
      if (value > 65535) return std::unexpected(std::string("Неверный порт"));
      vpn.port = static_cast<std::uint16_t>(value);
    } else if (port->is_number_integer() && port->get<std::int64_t>() >= 0) {
      // A Json value built in code from a signed integer has this kind even when it is not
      // negative, so it gets the same range check.
      const auto value = port->get<std::int64_t>();
      if (value > 65535) return std::unexpected(std::string("Неверный порт"));
      vpn.port = static_cast<std::uint16_t>(value);
    }
  }

  vpn.provider_config = json_text(record, "providerConfig");
  vpn.outbound = json_text(record, "outbound");
  vpn.provider_dns = json_text(record, "providerDns");
  vpn.provider_routing = json_text(record, "providerRouting");
  vpn.provider_observatory = json_text(record, "providerObservatory");

  auto options = read_xray_opts(opts);
  if (!options) return std::unexpected(options.error());

  auto doc = generate_xray_config(vpn, socks_port, http_port, listen, api_port, *options);
  if (!doc) return std::unexpected(doc.error());
  if (tunnel) {
    if (auto added = add_tunnel_dns(*doc); !added) return std::unexpected(added.error());
  }
  return doc;
}

}  // namespace brindlemar
