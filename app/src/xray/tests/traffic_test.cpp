/*
 * Checks the traffic reader at two levels. A table of JSON texts goes straight to read_traffic,
 * then xray_traffic runs against a fake command whose output, exit code and error text are set by
 * each case. The second level also compares the recorded command line, so a changed argument fails
 * even when the numbers come out right. The last test covers failures that come before the command
 * has run.
 */
#include "xray/traffic.h"

#include <gtest/gtest.h>

#include "fake_sidecars.h"

namespace brindlemar_lib::xray {
namespace {

using namespace testing;

TEST(ReadTraffic, StatsAnswerTable) {
  const std::string up = "outbound>>>proxy>>>traffic>>>uplink";
  const std::string down = "outbound>>>proxy>>>traffic>>>downlink";
  // The value is pasted in unquoted, so a case picks the JSON kind itself: 1024 becomes a number,
  // while a text that brings its own quotes becomes a string.
  auto stat = [](const std::string& name, const std::string& value) {
    return R"({"name":")" + name + R"(","value":)" + value + "}";
  };
  struct Case {
    std::string json;
    Traffic expected;
  };
  // A repeated name counts by its last element, not by a sum: uplinks 1 and 2 give 2, and a
  // downlink of 6 followed by an unreadable one gives 0. 18446744073709551615 is the largest
  // 64-bit value; one more no longer fits and reads as 0.
  const std::vector<Case> cases = {
      {R"({"stat":[)" + stat(up, "1024") + "," + stat(down, R"("2048")") + "]}", {1024, 2048}},
      {"{}", {0, 0}},
      {R"({"stat":{}})", {0, 0}},
      {R"({"stat":null})", {0, 0}},
      {"[]", {0, 0}},
      {R"([{"stat":[]}])", {0, 0}},
      {R"({"stat":[)" + stat(up, "-5") + "," + stat(down, "1.5") + "]}", {0, 0}},
      {R"({"stat":[)" + stat(up, R"("x")") + "," + stat(down, R"("+7")") + "]}", {0, 7}},
      {R"({"stat":[)" + stat(up, R"("-7")") + "," + stat(down, R"(" 7")") + "]}", {0, 0}},
      {R"({"stat":[)" + stat(up, "18446744073709551615") + "," + stat(down, "true") + "]}",
       {18446744073709551615u, 0}},
      {R"({"stat":[)" + stat(up, R"("18446744073709551616")") + "," + stat(down, "1e3") + "]}",
       {0, 0}},
      {R"({"stat":[)" + stat(up, "1") + "," + stat(up, "2") + "," + stat(down, "3") + "]}", {2, 3}},
      {R"({"stat":[)" + stat(down, "4") + "," + stat(up, "1") + "," + stat(down, "5") + "]}",
       {1, 5}},
      {R"({"stat":[)" + stat(down, "6") + "," + stat(down, R"("x")") + "]}", {0, 0}},
      {R"({"stat":[)" + stat(up, "5") + R"(,{"name":")" + up + R"("}]})", {0, 0}},
      {R"({"stat":[1,"x",null,{"value":9},{"name":5,"value":9},)" + stat(down, "4") + "]}", {0, 4}},
      {R"({"stat":[)" + stat(up, "10") + "," + stat("outbound>>>direct>>>traffic>>>uplink", "99") +
           "," + stat("inbound>>>socks>>>traffic>>>downlink", "98") + "]}",
       {10, 0}},
  };
  for (const auto& c : cases) {
    auto json = brindlemar::parse_json_strict(c.json);
    ASSERT_TRUE(json.has_value()) << c.json;
    EXPECT_EQ(read_traffic(*json), c.expected) << c.json;
  }
}

TEST(XrayTraffic, QueriesTheStatisticsInterfaceThroughTheCore) {
  struct Case {
    std::string control;
    std::expected<Traffic, std::string> expected;
  };
  // The bytes EF BF BD are U+FFFD, the replacement character: error output that is not valid UTF-8
  // must not be passed on as it is.
  const std::vector<Case> cases = {
      {R"(STATS_STDOUT='{"stat":[{"name":"outbound>>>proxy>>>traffic>>>downlink","value":"12"}]}\n')",
       Traffic{0, 12}},
      {"STATS_EXIT=1\nSTATS_STDERR='failed to dial: connection refused\\n  at 127.0.0.1\\0377'\n",
       std::unexpected(std::string("xray api statsquery exited: failed to dial: connection "
                                   "refused\n  at 127.0.0.1\xEF\xBF\xBD"))},
      {"STATS_EXIT=0\n", std::unexpected(std::string("parse stats json: "))},
  };
  for (const auto& c : cases) {
    FakeSidecars fakes;
    fakes.control("xray", c.control);
    auto r = xray_traffic(fakes.sidecars(), 10085);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().starts_with(c.expected.error())) << r.error();
      if (c.expected.error() == "parse stats json: ") {
        EXPECT_GT(r.error().size(), c.expected.error().size());  // the reader's own text follows
      } else {
        EXPECT_EQ(r.error(), c.expected.error());
      }
    }
    // Compared for the failing cases too: exactly one call, so a failure is not retried.
    EXPECT_EQ(fakes.calls("xray"),
              (std::vector<std::string>{
                  "args: [api] [statsquery] [--server=127.0.0.1:10085] asset=unset"}));
  }
}

TEST(XrayTraffic, SidecarFailures) {
  EXPECT_EQ(xray_traffic(sys::Sidecars(std::unexpected(std::string("gone"))), 1).error(),
            "sidecar: gone");
  // The directory exists but holds no program, so the command is still built and only starting it
  // fails.
  const fs::path empty = fresh_dir("empty");
  EXPECT_EQ(xray_traffic(sys::Sidecars(empty), 1).error(),
            "xray api call failed: No such file or directory");
}

}  // namespace
}  // namespace brindlemar_lib::xray
