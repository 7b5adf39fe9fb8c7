#pragma once

#include <cstdint>

#include "brindlemar/json.h"

namespace brindlemar::stats_detail {

// The core's statistics interface, which the program reads traffic figures from: a
// dokodemo-door inbound tagged "api" on 127.0.0.1:`port`.
inline Json api_inbound(std::uint16_t port) {
  Json api = Json::object();
  api["tag"] = "api";
  api["port"] = port;
  api["listen"] = "127.0.0.1";
  api["protocol"] = "dokodemo-door";
  api["settings"] = object_of("address", "127.0.0.1");
  return api;
}

// The routing rule that hands the "api" inbound to the statistics service.
inline Json api_rule() {
  Json rule = Json::object();
  rule["type"] = "field";
  rule["inboundTag"] = Json::array({"api"});
  rule["outboundTag"] = "api";
  return rule;
}

}  // namespace brindlemar::stats_detail
