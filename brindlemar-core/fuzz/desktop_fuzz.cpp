// build_desktop_xray over records whose keys are the ones it reads, with values of every kind,
// links of every scheme, provider configurations and options from the fuzzer's bytes. It must
// never crash or throw, and every failure must be a text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "brindlemar/desktop.h"
#include "brindlemar/json.h"

namespace {

using brindlemar::Json;

constexpr const char* kKeys[] = {"id",
                                 "rawLink",
                                 "name",
                                 "type",
                                 "address",
                                 "port",
                                 "providerConfig",
                                 "outbound",
                                 "providerDns",
                                 "providerRouting",
                                 "providerObservatory"};
constexpr const char* kSchemes[] = {"vless://", "trojan://",     "ss://",    "vmess://",
                                    "hy2://",   "korvantide://", "VLESS://", ""};
constexpr const char* kTypes[] = {"vless", "trojan", "shadowsocks", "vmess", "hysteria2", "xray"};
constexpr const char* kProviders[] = {
    R"({"outbounds":[{"tag":"m","protocol":"vless"},{"protocol":"freedom"}],"inbounds":[)"
    R"({"tag":"s","protocol":"socks","sniffing":{}}],"routing":{"rules":[{"inboundTag":["s"]}]}})",
    R"({"outbounds":[{"tag":"m"}],"api":{},"log":{"access":"/x"},"policy":{"system":{}}})",
    R"({"outbounds":[{"tag":"brindlemar-header-block"}],"dns":{}})",
};
constexpr const char* kOpts[] = {
    R"({"routing":{"blockSites":["a"],"directIp":["1.0.0.0/8"],"routeOrder":"direct-block-proxy",)"
    R"("remoteDns":"1.1.1.1","domesticDns":"8.8.8.8","directSites":["b"],"dnsHosts":{"h":"1"}}})",
    R"({"fragment":{"packets":"","length":"1","interval":""},"mux":true,"ipPref":"ipv4"})",
    R"({"routing":{"globalProxy":false}})",
    R"({})",
};

// Text that does not parse becomes a JSON string with the same characters, so every input gives
// some value: 12 gives a number, 12x a string.
Json text_or_json(const std::string& text) {
  auto parsed = brindlemar::parse_json_strict(text);
  return parsed ? std::move(*parsed) : Json(text);
}

// The text is drawn before the kind is chosen, so its bytes are used up even when a number is
// returned.
Json value_for(FuzzedDataProvider& in, const std::string& key) {
  const std::string text = in.ConsumeRandomLengthString(512);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return text_or_json(text);
    case 1:
      // Goes a little past both ends of the port range 0 to 65535, so negative and too large ports
      // turn up often.
      return in.ConsumeIntegralInRange<std::int64_t>(-2, 70000);
    case 2:
      if (key == "rawLink") return in.PickValueInArray(kSchemes) + text;
      if (key == "type") return in.PickValueInArray(kTypes);
      // Json::parse throws on malformed text, so the entries of kProviders must stay valid JSON;
      // the same holds for kOpts below.
      if (key == "providerConfig") return Json::parse(in.PickValueInArray(kProviders));
      return text;
    default:
      return text;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool tunnel = in.ConsumeBool();
  const auto socks = in.ConsumeIntegral<std::uint16_t>();
  // Two independent 16-bit numbers would seldom be equal, so equal ports get a branch of their
  // own.
  const auto http = in.ConsumeBool() ? socks : in.ConsumeIntegral<std::uint16_t>();
  const std::uint16_t api = in.ConsumeBool() ? 0 : 10085;

  Json record = Json::object();
  // Bytes are consumed in this fixed order. Reordering kKeys or the draws gives saved inputs a
  // different meaning.
  for (const char* key : kKeys) {
    if (in.ConsumeBool()) record[key] = value_for(in, key);
  }
  // Now and then the whole record is replaced, also by values that are not objects, such as a
  // number or a plain string.
  if (in.ConsumeBool()) record = text_or_json(in.ConsumeRandomLengthString(256));
  Json opts = in.ConsumeBool() ? Json::parse(in.PickValueInArray(kOpts))
                               : text_or_json(in.ConsumeRandomLengthString(512));

  auto doc = brindlemar::build_desktop_xray(std::move(record), std::move(opts), socks, http,
                                            "127.0.0.1", api, tunnel);
  // Dumping walks the whole document, so a problem that shows only while writing it also ends the
  // run. An error with an empty text counts as a failure and aborts.
  if (doc) {
    (void)brindlemar::dump_json(*doc);
  } else if (doc.error().empty()) {
    std::abort();
  }
  return 0;
}
