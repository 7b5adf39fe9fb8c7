// The plugin's side of the widget feed's contract, replaying the interface's fixtures:
// - ui/tests/contract/widget_reader_cases.json: payload texts and the reader's reason (null when
//   accepted); the interface's port of this reader answers the same cases;
// - ui/tests/contract/widget_payloads.json: every payload the interface's widget feed sent in its
//   scenarios (written by ui/tests/unit/status/widget-contract.test.ts); each must be stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "brindlemar_vpn/commands.h"

namespace brindlemar_vpn {
namespace {

namespace fs = std::filesystem;

const fs::path kContract = fs::path(BM_SOURCE_DIR) / "ui/tests/contract";

Json read_fixture(const std::string& name) {
  std::ifstream in(kContract / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  auto json = brindlemar::parse_json_strict(text.str());
  EXPECT_TRUE(json.has_value()) << name << ": " << (json ? "" : json.error());
  return json.value_or(Json::array());
}

class WidgetContract : public ::testing::Test {
 protected:
  std::expected<Json, std::string> write(const Json& payload) {
    return run_vpn_command("write_widget", Json{{"payload", payload}}, state_);
  }
  std::shared_ptr<desktop::MemoryGroupDefaults> defaults_ =
      std::make_shared<desktop::MemoryGroupDefaults>();
  desktop::Vpn state_{defaults_};
};

TEST_F(WidgetContract, ReaderCasesGiveTheirReasons) {
  const Json cases = read_fixture("widget_reader_cases.json");
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    const std::string text = c.at("payload").get<std::string>();
    auto payload = brindlemar::parse_json_strict(text);
    ASSERT_TRUE(payload.has_value()) << text;
    auto answer = write(*payload);
    if (c.at("reason").is_null()) {
      ASSERT_TRUE(answer.has_value()) << text << ": " << answer.error();
      EXPECT_EQ(brindlemar::dump_json(*answer), R"({"ok":true})") << text;
    } else {
      ASSERT_FALSE(answer.has_value()) << text;
      EXPECT_EQ(answer.error(), "invalid args `payload` for command `write_widget`: " +
                                    c.at("reason").get<std::string>());
    }
  }
}

TEST_F(WidgetContract, EveryFeedPayloadIsStored) {
  const Json payloads = read_fixture("widget_payloads.json");
  ASSERT_FALSE(payloads.empty());
  for (const Json& payload : payloads) {
    auto answer = write(payload);
    ASSERT_TRUE(answer.has_value()) << payload.dump() << ": " << answer.error();
    EXPECT_EQ(brindlemar::dump_json(*answer), R"({"ok":true})");
    auto stored = brindlemar::parse_json_strict(defaults_->get("snapshot").value_or(""));
    ASSERT_TRUE(stored.has_value()) << payload.dump();
    // What the widget shows is what the interface sent.
    EXPECT_EQ(stored->at("code"), payload.at("serverCode"));
    EXPECT_EQ(stored->at("server"), payload.at("server"));
    EXPECT_EQ(stored->at("connected"), payload.at("connected"));
    EXPECT_EQ(stored->at("downTotal"), payload.at("downTotal"));
    EXPECT_EQ(stored->at("speedHist"), payload.at("speedHist"));
    EXPECT_EQ(stored->at("quick"),
              brindlemar::parse_json_strict(payload.at("quickNodes").get<std::string>()).value());
    EXPECT_TRUE(stored->at("trafficUsed").is_number());
  }
}

}  // namespace
}  // namespace brindlemar_vpn
