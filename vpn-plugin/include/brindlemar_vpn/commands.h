#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindlemar/json.h"
#include "brindlemar_vpn/desktop.h"
#include "brindlemar_vpn/error.h"

namespace brindlemar_vpn {

using brindlemar::Json;

struct StartVpnRequest {
  std::string config;
  std::optional<std::string> server_name;
  std::optional<std::string> provider_name;
  bool kill_switch = false;
  bool auto_reconnect = false;
};

struct CacheBrandingRequest {
  std::optional<std::string> logo_url;
};

struct WriteWidgetRequest {
  std::optional<std::string> server_code;
  std::optional<std::string> city;
  std::int32_t ping = 0;
  double traffic_used = 0;
  double traffic_total = 0;
  std::optional<std::string> quick_nodes;
  bool connected = false;
  std::optional<std::string> server;
  std::int64_t down = 0;
  std::int64_t up = 0;
  std::int64_t down_total = 0;
  std::int64_t up_total = 0;
  std::vector<std::int64_t> speed_hist;
  double session_start = 0;
  bool reload = false;
};

// The payload readers: a JSON object by key or a JSON array by position. The failure is the
// reader's reason (wrapped into the invalid-arguments text by the command boundary).
std::expected<StartVpnRequest, std::string> read_start_vpn_request(const Json& payload);
std::expected<CacheBrandingRequest, std::string> read_cache_branding_request(const Json& payload);
std::expected<WriteWidgetRequest, std::string> read_write_widget_request(const Json& payload);

// The snapshot object the widget reads.
Json widget_snapshot(const WriteWidgetRequest& request);

// Builds and stores the snapshot under "snapshot"; answers {"ok":true} or {"ok":false}.
Json write_widget_snapshot(const WriteWidgetRequest& request, desktop::GroupDefaults& defaults);

// A command's value, or its error turned into the rejection text.
std::expected<Json, std::string> invoke_error_from_vpn_error(std::expected<Json, Error> result);

// The seven command names, matched exactly.
bool is_vpn_command(std::string_view name);

// Runs one command with the call's argument object: the answer, or the rejection text.
std::expected<Json, std::string> run_vpn_command(std::string_view name, const Json& args,
                                                 const desktop::Vpn& state);

}  // namespace brindlemar_vpn
