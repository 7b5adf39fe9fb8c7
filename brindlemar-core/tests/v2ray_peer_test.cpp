// Debian's v2ray (4.34) as a real peer: in its test mode it parses a configuration and builds every
// inbound, outbound and routing object without starting them, so it judges the structure of the
// node-mode documents. Known limits: it does not know reality, grpc, xhttp or httpupgrade (it
// passes over "reality" silently rather than judging it), and provider merges carry whatever the
// provider wrote, so those documents are not given to it.
#include <gtest/gtest.h>

#include <set>

#include "golden.h"
#include "v2ray_check.h"

namespace brindlemar {
namespace {

// Golden cases the peer cannot judge (see above).
const std::set<std::string> kNotJudged = {"vless_reality", "provider_merge_routing"};

class V2rayPeer : public V2rayCheckTest {};

TEST_F(V2rayPeer, AcceptsEveryNodeModeGoldenDocument) {
  int judged = 0;
  for (const auto& name : golden_names()) {
    if (kNotJudged.contains(name)) continue;
    SCOPED_TRACE(name);
    auto args = parse_json_strict(read_golden(name + ".args.json"));
    ASSERT_TRUE(args.has_value()) << args.error();
    auto doc = build_golden(*args);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    std::string output;
    EXPECT_EQ(check(name, dump_json(*doc), output), 0) << output;
    EXPECT_NE(output.find("Configuration OK"), std::string::npos) << output;
    ++judged;
  }
  EXPECT_GT(judged, 0);
}

// The peer does judge: a document it must refuse is refused.
TEST_F(V2rayPeer, RefusesABrokenDocument) {
  auto args = parse_json_strict(read_golden("vmess_ws_tls.args.json"));
  ASSERT_TRUE(args.has_value());
  auto doc = build_golden(*args);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  (*doc)["outbounds"][0]["settings"]["vnext"][0]["users"][0]["id"] = "not-a-uuid";
  std::string output;
  EXPECT_NE(check("broken", dump_json(*doc), output), 0) << output;
  EXPECT_NE(output.find("invalid UUID"), std::string::npos) << output;
}

}  // namespace
}  // namespace brindlemar
