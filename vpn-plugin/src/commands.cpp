/*
 * Decodes the JSON arguments of the plugin's commands into request structs, produces the answers
 * and builds the snapshot stored for the widget. run_vpn_command picks a branch by name, fetches
 * the payload where the command takes one and passes it to the matching reader. Each reader hands
 * a table of keys and member binders to reader::read_struct and returns the filled struct only
 * when that succeeds. A write_widget request goes on to become a snapshot object, then text, then
 * an entry in the group defaults. Rejections travel as plain text in the error side of
 * std::expected.
 */
#include "brindlemar_vpn/commands.h"

#include <array>
#include <cmath>

#include "reader.h"

namespace brindlemar_vpn {

namespace {

using reader::Field;

// Binds a field reader to a member: `assign(&x, reader::boolean)`.
template <typename T, typename Read>
auto assign(T* target, Read read) {
  // The closure holds a raw pointer to the member, so it may run only while the struct being
  // filled is alive; the readers below use it within their read_struct call. A failed read returns
  // before the assignment and leaves the member as it was.
  return [target, read](const Json& v) -> std::expected<void, std::string> {
    auto r = read(v);
    if (!r) return std::unexpected(r.error());
    *target = std::move(*r);
    return {};
  };
}

// JSON has no form for NaN or infinity, so these become null, while a finite 12.5 stays a number.
Json float_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// The bridge's wrapping of a payload reader's reason.
constexpr std::array<std::string_view, 7> kCommands = {
    "start_vpn",    "stop_vpn",       "vpn_status",     "list_apps",
    "write_widget", "cache_branding", "apply_on_demand"};

}  // namespace

// `config` is the one entry in this file's tables that passes a third value. A member that no
// binder assigns keeps the default from the struct, so both switches start out false.
std::expected<StartVpnRequest, std::string> read_start_vpn_request(const Json& payload) {
  StartVpnRequest r;
  auto read =
      reader::read_struct(payload, "StartVpnRequest",
                          {
                              {"config", assign(&r.config, reader::text), true},
                              {"serverName", assign(&r.server_name, reader::optional_text)},
                              {"providerName", assign(&r.provider_name, reader::optional_text)},
                              {"killSwitch", assign(&r.kill_switch, reader::boolean)},
                              {"autoReconnect", assign(&r.auto_reconnect, reader::boolean)},
                          });
  if (!read) return std::unexpected(read.error());
  return r;
}

std::expected<CacheBrandingRequest, std::string> read_cache_branding_request(const Json& payload) {
  CacheBrandingRequest r;
  auto read = reader::read_struct(payload, "CacheBrandingRequest",
                                  {{"logoUrl", assign(&r.logo_url, reader::optional_text)}});
  if (!read) return std::unexpected(read.error());
  return r;
}

// The table's order matters as well as its names, because a payload sent as an array is read by
// position: serverCode first, city second. Moving an entry would shift the meaning of such
// payloads.
std::expected<WriteWidgetRequest, std::string> read_write_widget_request(const Json& payload) {
  WriteWidgetRequest r;
  auto read = reader::read_struct(payload, "WriteWidgetRequest",
                                  {
                                      {"serverCode", assign(&r.server_code, reader::optional_text)},
                                      {"city", assign(&r.city, reader::optional_text)},
                                      {"ping", assign(&r.ping, reader::int32)},
                                      {"trafficUsed", assign(&r.traffic_used, reader::float64)},
                                      {"trafficTotal", assign(&r.traffic_total, reader::float64)},
                                      {"quickNodes", assign(&r.quick_nodes, reader::optional_text)},
                                      {"connected", assign(&r.connected, reader::boolean)},
                                      {"server", assign(&r.server, reader::optional_text)},
                                      {"down", assign(&r.down, reader::int64)},
                                      {"up", assign(&r.up, reader::int64)},
                                      {"downTotal", assign(&r.down_total, reader::int64)},
                                      {"upTotal", assign(&r.up_total, reader::int64)},
                                      {"speedHist", assign(&r.speed_hist, reader::int64_list)},
                                      {"sessionStart", assign(&r.session_start, reader::float64)},
                                      {"reload", assign(&r.reload, reader::boolean)},
                                  });
  if (!read) return std::unexpected(read.error());
  return r;
}

// Keys are set in alphabetical order, so the text comes out the same whether Json sorts its keys
// or keeps the order of insertion. Some names differ from the request's: serverCode becomes "code"
// and quickNodes becomes "quick". `reload` is not copied. Absent texts turn into empty strings, so
// those keys are present in every snapshot.
Json widget_snapshot(const WriteWidgetRequest& r) {
  // Stays an empty array when quick_nodes is absent or does not parse, so a bad list costs the
  // widget its quick nodes but not the rest of the snapshot.
  Json quick = Json::array();
  if (r.quick_nodes) {
    // The widget's own format: plain JSON, white space around it allowed, nothing after it.
    if (auto parsed = brindlemar::parse_json_strict(*r.quick_nodes)) quick = std::move(*parsed);
  }
  Json s = Json::object();
  s["city"] = r.city.value_or("");
  s["code"] = r.server_code.value_or("");
  s["connected"] = r.connected;
  s["down"] = r.down;
  s["downTotal"] = r.down_total;
  s["ping"] = r.ping;
  s["quick"] = std::move(quick);
  s["server"] = r.server.value_or("");
  s["sessionStart"] = float_or_null(r.session_start);
  s["speedHist"] = r.speed_hist;
  s["trafficTotal"] = float_or_null(r.traffic_total);
  s["trafficUsed"] = float_or_null(r.traffic_used);
  s["up"] = r.up;
  s["upTotal"] = r.up_total;
  return s;
}

Json write_widget_snapshot(const WriteWidgetRequest& request, desktop::GroupDefaults& defaults) {
  std::string text;
  try {
    // The strict handler throws on text that is not valid UTF-8 instead of replacing or dropping
    // bytes. Serialising comes before the store, so a failure here leaves the previously stored
    // snapshot untouched.
    text = widget_snapshot(request).dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return Json{{"ok", false}};
  }
  // This call returns nothing, so {"ok":true} tells that the snapshot was serialised, not that the
  // store accepted it.
  desktop::macos_write_group_default(defaults, "snapshot", text);
  return Json{{"ok", true}};
}

// Only the error's display text crosses to the caller. Payload rejections in run_vpn_command are
// already text and return without passing through here.
std::expected<Json, std::string> invoke_error_from_vpn_error(std::expected<Json, Error> result) {
  if (result) return std::move(*result);
  return std::unexpected(result.error().display());
}

// The names here and the branches of run_vpn_command have to be kept in step: a name added only to
// kCommands would be accepted here and then answered with the "not found" text.
bool is_vpn_command(std::string_view name) {
  for (std::string_view c : kCommands) {
    if (c == name) return true;
  }
  return false;
}

std::expected<Json, std::string> run_vpn_command(std::string_view name, const Json& args,
                                                 const desktop::Vpn& state) {
  // Called just by the branches that take a payload, so stop_vpn, vpn_status and list_apps answer
  // whatever the arguments hold. It yields a pointer rather than a copy of the payload, and a
  // missing key is rejected before any reader runs.
  auto payload = [&]() -> std::expected<const Json*, std::string> {
    const Json* value = brindlemar::find_key(args, "payload");
    if (!value) return std::unexpected(brindlemar::missing_key(name, "payload"));
    return value;
  };
  std::expected<Json, Error> result = Json();
  // Both commands share one request format. The request is decoded before the fixed answer is
  // given, so a malformed payload is rejected even though its values do not affect the answer.
  if (name == "start_vpn" || name == "apply_on_demand") {
    auto p = payload();
    if (!p) return std::unexpected(p.error());
    auto request = read_start_vpn_request(**p);
    if (!request)
      return std::unexpected(brindlemar::invalid_args("payload", name, request.error()));
    result = name == "start_vpn" ? desktop::start_vpn_answer() : desktop::apply_on_demand_answer();
  } else if (name == "stop_vpn" || name == "vpn_status") {
    result = desktop::running_false_answer();
  } else if (name == "list_apps") {
    result = desktop::list_apps_answer();
  } else if (name == "cache_branding") {
    auto p = payload();
    if (!p) return std::unexpected(p.error());
    auto request = read_cache_branding_request(**p);
    if (!request)
      return std::unexpected(brindlemar::invalid_args("payload", name, request.error()));
    // The answer is JSON null, given once the payload has been read without error.
    result = Json();
  } else if (name == "write_widget") {
    auto p = payload();
    if (!p) return std::unexpected(p.error());
    auto request = read_write_widget_request(**p);
    if (!request)
      return std::unexpected(brindlemar::invalid_args("payload", name, request.error()));
    // write_widget_snapshot takes a reference, so a null `defaults` pointer must not be
    // dereferenced for it. A local store marked unavailable is passed in that case, and the
    // command still answers in its usual form.
    desktop::MemoryGroupDefaults unavailable;
    unavailable.available = false;
    result = write_widget_snapshot(*request, state.defaults ? *state.defaults : unavailable);
  } else {
    // Reached by names outside the branches above, when a caller has not filtered them with
    // is_vpn_command first.
    return std::unexpected("Command plugin:vpn|" + std::string(name) + " not found");
  }
  return invoke_error_from_vpn_error(std::move(result));
}

}  // namespace brindlemar_vpn
