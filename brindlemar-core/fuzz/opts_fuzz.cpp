// Any JSON text through the options reader and, when it reads, the routing and DNS builders.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brindlemar/json.h"
#include "brindlemar/routing.h"
#include "brindlemar/types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brindlemar;
  const auto json = parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  const auto opts = read_xray_opts(*json);
  if (!opts) {
    if (opts.error().empty()) __builtin_trap();  // every failure carries a text
    return 0;
  }
  const Json routing = build_routing_rules(*opts);
  if (routing.size() != 2 || routing.at("rules").size() < 2) __builtin_trap();
  if (const auto dns = build_dns_section(*opts)) dump_json(*dns);
  dump_json(routing);
  return 0;
}
