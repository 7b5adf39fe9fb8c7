/*
 * Reads the connection options from JSON into typed records and builds the placeholder node for
 * links that cannot be used. read_xray_opts, read_routing and read_fragment each list their fields
 * as a table of JSON name and setter, and read_fields runs that table over the input. The setters
 * write straight into a local record, which is handed out only when the whole read succeeded.
 * Errors travel upwards as text, so a bad value deep inside the routing options fails the complete
 * read.
 */
#include "brindlemar/types.h"

#include <span>
#include <string_view>
#include <utility>

#include "brindlemar/json_read.h"
#include "brindlemar/routing.h"

namespace brindlemar {

// Keeps the id and the original link, so the entry can still be listed; fields not set here hold
// the defaults of VpnNode.
VpnNode VpnNode::unsupported(std::string id, std::string raw_link) {
  VpnNode node;
  node.id = std::move(id);
  node.raw_link = std::move(raw_link);
  node.name = "Unsupported Link";
  node.protocol = "unknown";
  return node;
}

namespace {

std::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
  // Qualified because this wrapper has the same name as the function it calls and hides it.
  return std::unexpected(brindlemar::invalid_type(v, expected, kRecordWords));
}

using Status = std::expected<void, std::string>;

std::expected<std::string, std::string> record_text(const Json& v) {
  return brindlemar::read_text(v, kRecordWords);
}

std::expected<bool, std::string> record_bool(const Json& v) {
  return brindlemar::read_boolean(v, kRecordWords);
}

// Stops at the first element that is not accepted as text; no partial list is returned.
std::expected<std::vector<std::string>, std::string> read_list(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto text = record_text(element);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

std::expected<std::map<std::string, std::string>, std::string> read_map(const Json& v) {
  if (!v.is_object()) return invalid_type(v, "a map");
  std::map<std::string, std::string> out;
  for (const auto& [key, element] : v.items()) {
    auto text = record_text(element);
    if (!text) return std::unexpected(std::move(text.error()));
    out.emplace(key, std::move(*text));
  }
  return out;
}

// Stores a required field read by `read`.
template <class T, class R>
Status set_required(const Json& v, T& field, R read) {
  // The value is read completely before the field is touched, so a failed read leaves the field as
  // it was.
  auto value = read(v);
  if (!value) return std::unexpected(std::move(value.error()));
  field = std::move(*value);
  return {};
}

// Stores an optional field: null is absent.
template <class T, class R>
Status set_optional(const Json& v, std::optional<T>& field, R read) {
  if (v.is_null()) {
    // An explicit null also clears a value the field already had.
    field.reset();
    return {};
  }
  auto value = read(v);
  if (!value) return std::unexpected(std::move(value.error()));
  field = std::move(*value);
  return {};
}

// Reads `v` into the fields; surplus array elements are refused before any is read.
Status read_fields(const Json& v, std::string_view name, std::span<const RecordField> fields) {
  // The table size is the limit: an array of four elements is refused for Fragment, which has
  // three fields.
  if (v.is_array() && v.size() > fields.size()) {
    return std::unexpected(surplus_elements(v.size()));
  }
  return read_record(v, name, fields, kRecordWords);
}

std::expected<Fragment, std::string> read_fragment(const Json& v) {
  Fragment r;
  // The setters capture `r` by reference, so the table is usable only while this function runs.
  const RecordField fields[] = {
      {"packets", [&](const Json& j) { return set_required(j, r.packets, record_text); }, true},
      {"length", [&](const Json& j) { return set_required(j, r.length, record_text); }, true},
      {"interval", [&](const Json& j) { return set_required(j, r.interval, record_text); }, true},
  };
  if (auto s = read_fields(v, "Fragment", fields); !s) return std::unexpected(std::move(s.error()));
  return r;
}

std::expected<RoutingConfig, std::string> read_routing(const Json& v) {
  // Missing fields keep the defaults: start from them and overwrite what the input carries.
  RoutingConfig r = empty_routing();
  // A list that is present replaces the default as a whole; nothing is merged. The texts are not
  // checked for meaning here: build_routing_rules handles an unknown strategy or route order
  // piece.
  const RecordField fields[] = {
      {"globalProxy", [&](const Json& j) { return set_required(j, r.global_proxy, record_bool); }},
      {"domainStrategy",
       [&](const Json& j) { return set_required(j, r.domain_strategy, record_text); }},
      {"routeOrder", [&](const Json& j) { return set_required(j, r.route_order, record_text); }},
      {"directSites", [&](const Json& j) { return set_required(j, r.direct_sites, read_list); }},
      {"directIp", [&](const Json& j) { return set_required(j, r.direct_ip, read_list); }},
      {"proxySites", [&](const Json& j) { return set_required(j, r.proxy_sites, read_list); }},
      {"proxyIp", [&](const Json& j) { return set_required(j, r.proxy_ip, read_list); }},
      {"blockSites", [&](const Json& j) { return set_required(j, r.block_sites, read_list); }},
      {"blockIp", [&](const Json& j) { return set_required(j, r.block_ip, read_list); }},
      {"geoipUrl", [&](const Json& j) { return set_optional(j, r.geoip_url, record_text); }},
      {"geositeUrl", [&](const Json& j) { return set_optional(j, r.geosite_url, record_text); }},
      {"remoteDns", [&](const Json& j) { return set_optional(j, r.remote_dns, record_text); }},
      {"domesticDns", [&](const Json& j) { return set_optional(j, r.domestic_dns, record_text); }},
      {"dnsHosts", [&](const Json& j) { return set_required(j, r.dns_hosts, read_map); }},
  };
  if (auto s = read_fields(v, "RoutingConfig", fields); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return r;
}

}  // namespace

// Nested records use the same setters, with read_routing and read_fragment as the reader, so
// "routing": null leaves the option empty. By contrast, "routing" with only "globalProxy": false
// yields a full RoutingConfig, its strategy still "IPIfNonMatch" and its lists empty.
std::expected<XrayOpts, std::string> read_xray_opts(const Json& value) {
  XrayOpts o;
  const RecordField fields[] = {
      {"ipPref", [&](const Json& j) { return set_optional(j, o.ip_pref, record_text); }},
      {"routing", [&](const Json& j) { return set_optional(j, o.routing, read_routing); }},
      {"fragment", [&](const Json& j) { return set_optional(j, o.fragment, read_fragment); }},
      {"mux", [&](const Json& j) { return set_optional(j, o.mux, record_bool); }},
      {"serverIp", [&](const Json& j) { return set_optional(j, o.server_ip, record_text); }},
      {"deadDns", [&](const Json& j) { return set_optional(j, o.dead_dns, read_list); }},
      {"resolved", [&](const Json& j) { return set_optional(j, o.resolved, read_map); }},
  };
  if (auto s = read_fields(value, "XrayOpts", fields); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return o;
}

}  // namespace brindlemar
