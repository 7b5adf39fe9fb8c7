// The back end's link reader against the shared fixture of share links that the interface's own
// reader is also tested on (ui/tests/unit/share-links-fixture.test.ts): both must show the same
// labels for the same link.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "brindlemar/json.h"
#include "brindlemar/parse.h"

namespace brindlemar {
namespace {

Json load_fixture() {
  std::ifstream in(BM_SOURCE_DIR "/brindlemar-core/tests/data/share_links.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json_strict(text.str());
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return parsed ? *parsed : Json();
}

std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

// A link that names no port is null in the fixture; the back end keeps 0 for it.
std::uint16_t port_of(const Json& value) {
  return value.is_null() ? 0 : value.get<std::uint16_t>();
}

std::optional<KorvantideParams> korvantide_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  KorvantideParams k;
  k.token = value.at("token").get<std::string>();
  k.sni = value.at("sni").get<std::string>();
  k.cc = value.at("cc").get<std::string>();
  k.max_streams = value.at("maxStreams").get<std::uint32_t>();
  if (!value.at("brutalBps").is_null()) k.brutal_bps = value.at("brutalBps").get<std::uint64_t>();
  return k;
}

TEST(ShareLinkFixture, BackEndLabelsMatchTheSharedFixture) {
  const Json fixture = load_fixture();
  ASSERT_TRUE(fixture.contains("links"));
  ASSERT_FALSE(fixture.at("links").empty());
  for (const Json& row : fixture.at("links")) {
    const std::string link = row.at("link").get<std::string>();
    SCOPED_TRACE(::testing::PrintToString(link));
    const VpnNode node = parse_proxy_link(link, "7");
    EXPECT_EQ(node.id, "7");
    EXPECT_EQ(node.raw_link, link);
    EXPECT_EQ(node.protocol, row.at("type").get<std::string>());
    EXPECT_EQ(node.name, row.at("name").get<std::string>());
    EXPECT_EQ(node.address, row.at("address").get<std::string>());
    EXPECT_EQ(node.port, port_of(row.at("port")));
    EXPECT_EQ(node.transport, optional_text(row.at("transport")));
    EXPECT_EQ(node.korvantide, korvantide_of(row.at("korvan")));
  }
}

}  // namespace
}  // namespace brindlemar
