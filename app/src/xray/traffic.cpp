/*
 * Gets the traffic counters of a running core by launching its command line as a client of the
 * given local port and picking two values out of the JSON it prints. Trouble with finding, running
 * or parsing comes back as an error text, while an unexpected shape or value inside valid JSON
 * only reads as 0.
 */
#include "xray/traffic.h"

#include "brindlemar/text.h"
#include "sys/tool_runner.h"

namespace brindlemar_lib::xray {

namespace {

std::uint64_t counter_value(const brindlemar::Json& element) {
  const auto it = element.find("value");
  if (it == element.end()) return 0;
  // Must come before the next test: is_number_integer is also true for unsigned numbers, and a
  // value above 9223372036854775807 does not fit the signed read.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  if (it->is_string()) {
    return brindlemar::parse_unsigned<std::uint64_t>(it->get_ref<const std::string&>()).value_or(0);
  }
  return 0;  // fractions, other kinds
}

}  // namespace

Traffic read_traffic(const brindlemar::Json& stats) {
  Traffic traffic{0, 0};
  if (!stats.is_object()) return traffic;
  const auto stat = stats.find("stat");
  if (stat == stats.end() || !stat->is_array()) return traffic;
  for (const auto& element : *stat) {
    if (!element.is_object()) continue;
    const auto name = element.find("name");
    std::string_view text;
    // A missing name, or one that is not a string, leaves text empty, which matches neither
    // counter.
    if (name != element.end() && name->is_string()) text = name->get_ref<const std::string&>();
    // Assigned, not added: the last element with this name wins, even when its value reads as 0.
    if (text == "outbound>>>proxy>>>traffic>>>uplink") traffic[0] = counter_value(element);
    if (text == "outbound>>>proxy>>>traffic>>>downlink") traffic[1] = counter_value(element);
  }
  return traffic;
}

std::expected<Traffic, std::string> xray_traffic(const sys::Sidecars& sidecars,
                                                 std::uint16_t api_port) {
  auto command = sidecars.command("xray");
  if (!command) return std::unexpected("sidecar: " + command.error());
  // A short query that ends by itself: it runs as a plain tool, not as a child tied to the
  // program, whose fork of the whole web-view process would cost more than the query.
  auto result = sys::run_tool(
      command->program(), {"api", "statsquery", "--server=127.0.0.1:" + std::to_string(api_port)});
  if (!result) return std::unexpected("xray api call failed: " + result.error());
  if (!result->success()) {
    return std::unexpected("xray api statsquery exited: " + brindlemar::utf8_lossy(result->err));
  }
  auto stats = brindlemar::parse_json_strict(brindlemar::utf8_lossy(result->out));
  if (!stats) return std::unexpected("parse stats json: " + stats.error());
  return read_traffic(*stats);
}

}  // namespace brindlemar_lib::xray
