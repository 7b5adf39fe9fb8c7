// Replays every command the interface's connection flows send (ui/tests/contract/commands.json,
// written by the interface's tests) through the real argument readers: the application commands
// through the registry's table, the `vpn` plugin's through its payload readers.

#include <brindlemar_vpn/commands.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "registry/registry.h"

namespace brindlemar_lib {
namespace {

using brindlemar::parse_json_strict;

Json load_fixture() {
  std::ifstream in(BM_UI_CONTRACT);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json_strict(text.str());
  if (!parsed) ADD_FAILURE() << BM_UI_CONTRACT << ": " << parsed.error();
  return parsed ? *parsed : Json::object();
}

constexpr std::string_view kPlugin = "plugin:vpn|";

TEST(InterfaceContract, EveryRecordedCallPassesTheRealReaders) {
  const Json fixture = load_fixture();
  ASSERT_TRUE(fixture.contains("commands") && fixture["commands"].is_array());
  ASSERT_FALSE(fixture["commands"].empty()) << "the interface's contract test recorded nothing";

  for (const Json& entry : fixture["commands"]) {
    const std::string name = entry.at("command").get<std::string>();
    const Json& args = entry.at("args");
    SCOPED_TRACE(name + " " + args.dump());
    ASSERT_TRUE(args.is_object());

    if (name.starts_with(kPlugin)) {
      const std::string command = name.substr(kPlugin.size());
      EXPECT_TRUE(brindlemar_vpn::is_vpn_command(command));
      ASSERT_TRUE(args.contains("payload"));
      EXPECT_EQ(args.size(), 1u) << "plugin commands take only `payload`";
      if (command == "start_vpn" || command == "apply_on_demand") {
        auto request = brindlemar_vpn::read_start_vpn_request(args["payload"]);
        EXPECT_TRUE(request.has_value()) << request.error();
      }
      continue;
    }

    const CommandSpec* spec = find_command_spec(name);
    ASSERT_NE(spec, nullptr) << "no such command in the registry";
    auto read = read_args(name, args, spec->args);
    EXPECT_TRUE(read.has_value()) << read.error();
    // A key the back end never reads is a misspelling that the readers alone would not notice.
    std::set<std::string, std::less<>> declared;
    for (const ArgSpec& arg : spec->args) declared.emplace(arg.key);
    for (const auto& [key, value] : args.items()) {
      EXPECT_TRUE(declared.contains(key)) << "key `" << key << "` is not an argument of " << name;
    }
  }
}

// The replay must be able to fail: the same readers reject the shapes a careless sender produces.
TEST(InterfaceContract, TheReadersRejectWhatTheFixtureMustNotHold) {
  struct Case {
    std::string command;
    std::string args;
  };
  const Case cases[] = {
      {"check_connection", R"({"httpPort":10809})"},
      {"set_system_proxy", R"({"socksPort":"10808"})"},
      {"start_xray", R"({"configJson":{"inbounds":[]}})"},
      {"build_xray_config",
       R"({"node":{},"opts":{},"socksPort":"10808","httpPort":10809,"listenAddr":"127.0.0.1","apiPort":10085,"tunnel":false})"},
      {"start_korvantide",
       R"({"server":"h:1","token":"t","serverName":"","cc":"cubic","maxStreams":-1,"listen":"127.0.0.1:10820"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    auto args = parse_json_strict(c.args);
    ASSERT_TRUE(args.has_value());
    const CommandSpec* spec = find_command_spec(c.command);
    ASSERT_NE(spec, nullptr);
    EXPECT_FALSE(read_args(c.command, *args, spec->args).has_value());
  }
  auto missing_config = parse_json_strict(R"({"killSwitch":true,"autoReconnect":false})");
  ASSERT_TRUE(missing_config.has_value());
  EXPECT_FALSE(brindlemar_vpn::read_start_vpn_request(*missing_config).has_value());
}

}  // namespace
}  // namespace brindlemar_lib
