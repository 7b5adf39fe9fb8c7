// Any text as a share link: the parser never fails and always keeps the id and the whole link.
#include <cstddef>
#include <cstdint>
#include <string>

#include "brindlemar/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brindlemar;
  const std::string link(reinterpret_cast<const char*>(data), size);
  const VpnNode node = parse_proxy_link(link, "fuzz");
  if (node.id != "fuzz" || node.raw_link != link || node.outbound || node.provider_config) {
    __builtin_trap();
  }
  if (node.korvantide) {
    const auto& k = *node.korvantide;
    if (k.max_streams == 0 || (k.cc != "cubic" && k.cc != "brutal")) __builtin_trap();
    if (k.brutal_bps && (k.cc != "brutal" || *k.brutal_bps == 0)) __builtin_trap();
  }
  decode_base64_safe(link);
  return 0;
}
