/*
 * Runs the VPN commands against an in-memory store and compares their answers, rejection texts and
 * stored snapshots with exact strings. The fixture turns each outcome into one string, so most
 * tests are tables of command, arguments and expected text. The snapshot tests then look into the
 * store that the commands share with the fixture. The last test leaves the fixture aside and goes
 * through vpn_invoke_handler with a queue in place of a real task runner, which shows when a call
 * is answered as well as whether it is.
 */
#include "brindlemar_vpn/commands.h"

#include <gtest/gtest.h>

#include "brindlemar_vpn/lib.h"

namespace brindlemar_vpn {
namespace {

using brindlemar::dump_json;

// One row of a command table. The \"!\" mark cannot be confused with an answer, since no JSON text
// starts with it.
struct Case {
  std::string command;
  std::string args;      // the call's argument object, as JSON text
  std::string expected;  // the answer as compact JSON, or "!" + the rejection text
};

class VpnCommands : public ::testing::Test {
 protected:
  std::string run(const std::string& command, const std::string& args) {
    auto parsed = brindlemar::parse_json_strict(args);
    // A non-fatal check, because gtest's ASSERT macros need a function that returns void. The
    // parsed value is used either way, so `args` must be valid JSON in each row.
    EXPECT_TRUE(parsed.has_value()) << args;
    auto answer = run_vpn_command(command, *parsed, state_);
    return answer ? dump_json(*answer) : "!" + answer.error();
  }
  void check(const std::vector<Case>& cases) {
    // A failed row does not stop the loop, and the command and arguments printed with it tell
    // which row it was.
    for (const Case& c : cases)
      EXPECT_EQ(run(c.command, c.args), c.expected) << c.command << " " << c.args;
  }
  // Declared before state_, which copies this pointer: members are initialised in declaration
  // order. Sharing the store lets a test read what a command wrote, or switch the store off.
  std::shared_ptr<desktop::MemoryGroupDefaults> defaults_ =
      std::make_shared<desktop::MemoryGroupDefaults>();
  desktop::Vpn state_{defaults_};
};

// A payload may be an object by key or an array by position. Trailing fields can be left out, so
// [\"cfg\"] is enough, but an empty array lacks the required config and a sixth element is one too
// many. Unknown keys such as `other` are ignored. A null is fine for serverName, yet config and
// the boolean autoReconnect refuse it, although autoReconnect may be absent.
TEST_F(VpnCommands, StartVpnAndApplyOnDemand) {
  const std::string start = R"({"error":"vpn plugin is android-only","running":false})";
  check({
      {"start_vpn", R"({"payload":{"config":""}})", start},
      {"start_vpn",
       R"({"payload":{"config":"{}","serverName":null,"providerName":"P","killSwitch":true,"other":5}})",
       start},
      {"start_vpn", R"({"payload":["cfg"]})", start},
      {"start_vpn", R"({"payload":["cfg",null,null,false,true]})", start},
      {"start_vpn", R"({"payload":{}})",
       "!invalid args `payload` for command `start_vpn`: missing field `config`"},
      {"start_vpn", R"({"payload":{"config":null}})",
       "!invalid args `payload` for command `start_vpn`: invalid type: null, expected a string"},
      {"start_vpn", R"({"payload":[]})",
       "!invalid args `payload` for command `start_vpn`: invalid length 0, expected struct "
       "StartVpnRequest with 5 elements"},
      {"start_vpn", R"({"payload":["a",null,null,false,false,1]})",
       "!invalid args `payload` for command `start_vpn`: invalid length 6, expected fewer elements "
       "in array"},
      {"start_vpn", R"({"payload":null})",
       "!invalid args `payload` for command `start_vpn`: invalid type: null, expected struct "
       "StartVpnRequest"},
      {"start_vpn", R"({"payload":"x"})",
       "!invalid args `payload` for command `start_vpn`: invalid type: string \"x\", expected "
       "struct StartVpnRequest"},
      {"start_vpn", R"({})", "!command start_vpn missing required key payload"},
      {"apply_on_demand", R"({"payload":{"config":"","killSwitch":true}})", R"({"ok":false})"},
      {"apply_on_demand", R"({"payload":{"config":"","killSwitch":"yes"}})",
       "!invalid args `payload` for command `apply_on_demand`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"apply_on_demand", R"({"payload":{"config":"","autoReconnect":null}})",
       "!invalid args `payload` for command `apply_on_demand`: invalid type: null, expected a "
       "boolean"},
  });
}

// stop_vpn answers the same even with a stray payload of the wrong type, so its arguments are not
// read. cache_branding does check its payload, although its answer is a bare null. An empty array
// passes there, unlike for start_vpn, because logoUrl is optional.
TEST_F(VpnCommands, FixedAnswersAndCacheBranding) {
  check({
      {"stop_vpn", "{}", R"({"running":false})"},
      {"stop_vpn", R"({"payload":1,"x":[]})", R"({"running":false})"},
      {"vpn_status", R"({"a":"b"})", R"({"running":false})"},
      {"list_apps", "{}", R"({"apps":[]})"},
      {"cache_branding", R"({"payload":{}})", "null"},
      {"cache_branding", R"({"payload":{"logoUrl":null}})", "null"},
      {"cache_branding", R"({"payload":{"logoUrl":"https://x/logo.png"}})", "null"},
      {"cache_branding", R"({"payload":[]})", "null"},
      {"cache_branding", R"({"payload":{"logoUrl":5}})",
       "!invalid args `payload` for command `cache_branding`: invalid type: integer `5`, expected "
       "a string"},
      {"cache_branding", R"({"payload":["a","b"]})",
       "!invalid args `payload` for command `cache_branding`: invalid length 2, expected fewer "
       "elements in array"},
      {"cache_branding", "{}", "!command cache_branding missing required key payload"},
  });
}

// Both ends of the 32-bit range are accepted for ping, and the next value beyond each end is
// refused. An integer field refuses 5.0 even though it is whole, while trafficUsed takes 12.5 but
// not the string \"1\". A null passes for the optional text `server`, but not for booleans or for
// the list speedHist.
TEST_F(VpnCommands, WriteWidgetReaderTable) {
  const std::string bad = "!invalid args `payload` for command `write_widget`: ";
  check({
      {"write_widget", R"({"payload":{"ping":-1}})", R"({"ok":true})"},
      {"write_widget", R"({"payload":{"ping":2147483647,"down":-9223372036854775808}})",
       R"({"ok":true})"},
      {"write_widget", R"({"payload":{"ping":-2147483648}})", R"({"ok":true})"},
      {"write_widget", R"({"payload":{"ping":3000000000}})",
       bad + "invalid value: integer `3000000000`, expected i32"},
      {"write_widget", R"({"payload":{"ping":-2147483649}})",
       bad + "invalid value: integer `-2147483649`, expected i32"},
      {"write_widget", R"({"payload":{"ping":5.0}})",
       bad + "invalid type: floating point `5.0`, expected i32"},
      {"write_widget", R"({"payload":{"down":12.5}})",
       bad + "invalid type: floating point `12.5`, expected i64"},
      {"write_widget", R"({"payload":{"up":9223372036854775808}})",
       bad + "invalid value: integer `9223372036854775808`, expected i64"},
      {"write_widget", R"({"payload":{"trafficUsed":12.5}})", R"({"ok":true})"},
      {"write_widget", R"({"payload":{"trafficUsed":"1"}})",
       bad + "invalid type: string \"1\", expected f64"},
      {"write_widget", R"({"payload":{"connected":null}})",
       bad + "invalid type: null, expected a boolean"},
      {"write_widget", R"({"payload":{"reload":null}})",
       bad + "invalid type: null, expected a boolean"},
      {"write_widget", R"({"payload":{"server":null}})", R"({"ok":true})"},
      {"write_widget", R"({"payload":{"speedHist":[1,2.5]}})",
       bad + "invalid type: floating point `2.5`, expected i64"},
      {"write_widget", R"({"payload":{"speedHist":null}})",
       bad + "invalid type: null, expected a sequence"},
      {"write_widget", R"({"payload":{"unknown":{"deep":[1]}}})", R"({"ok":true})"},
      // One reason even when several fields are wrong: the first key in sorted order.
      {"write_widget", R"({"payload":{"up":"x","city":5}})",
       bad + "invalid type: integer `5`, expected a string"},
      {"write_widget", R"({"payload":null})",
       bad + "invalid type: null, expected struct WriteWidgetRequest"},
      {"write_widget", R"({"payload":true})",
       bad + "invalid type: boolean `true`, expected struct WriteWidgetRequest"},
      {"write_widget", R"({"payload":[null,null,0,0,0,null,false,null,0,0,0,0,[],0,false,1]})",
       bad + "invalid length 16, expected fewer elements in array"},
      {"write_widget", "{}", "!command write_widget missing required key payload"},
  });
}

// The stored text is compared byte by byte, so key order and number format count too. Absent
// fields are stored as empty or zero values. Times and traffic are floating point: 1700000000 is
// stored as 1700000000.0 and 1e11 as 100000000000.0. By position, the payload starts with the
// code, the city and the ping. `reload` does not appear in the snapshot.
TEST_F(VpnCommands, SnapshotTexts) {
  struct Snap {
    std::string payload, stored;
  };
  const Snap cases[] = {
      {"{}",
       R"({"city":"","code":"","connected":false,"down":0,"downTotal":0,"ping":0,"quick":[],"server":"","sessionStart":0.0,"speedHist":[],"trafficTotal":0.0,"trafficUsed":0.0,"up":0,"upTotal":0})"},
      {R"(["DE","Berlin",40])",
       R"({"city":"Berlin","code":"DE","connected":false,"down":0,"downTotal":0,"ping":40,"quick":[],"server":"","sessionStart":0.0,"speedHist":[],"trafficTotal":0.0,"trafficUsed":0.0,"up":0,"upTotal":0})"},
      {R"({"serverCode":"DE","server":"🇩🇪 Berlin","connected":true,"down":5,"up":6,"downTotal":7,"upTotal":8,"speedHist":[3,1,-2],"sessionStart":1700000000,"trafficUsed":12.5,"trafficTotal":1e11,"reload":true})",
       R"({"city":"","code":"DE","connected":true,"down":5,"downTotal":7,"ping":0,"quick":[],"server":"🇩🇪 Berlin","sessionStart":1700000000.0,"speedHist":[3,1,-2],"trafficTotal":100000000000.0,"trafficUsed":12.5,"up":6,"upTotal":8})"},
  };
  for (const auto& c : cases) {
    // Each accepted write replaces the one \"snapshot\" key, so a single store serves all the
    // rows. The check is fatal because after a refused write the store would still hold the
    // previous row's text.
    ASSERT_EQ(run("write_widget", R"({"payload":)" + c.payload + "}"), R"({"ok":true})");
    EXPECT_EQ(defaults_->get("snapshot"), c.stored) << c.payload;
  }
}

// quickNodes is a string that itself holds JSON text, which is parsed and embedded as `quick`.
// Text that does not parse as a whole gives [], so \"[1] x\" is dropped entirely while blanks
// around [1] do no harm. Valid JSON that is not a list is kept as it is, for example 42.
TEST_F(VpnCommands, QuickNodesRules) {
  // The first text is pasted into the payload unchanged, so it carries its own quotes; the bare
  // null in the last row is a JSON null, not a string.
  const std::pair<std::string, std::string> cases[] = {
      {R"("[{\"id\":\"a\",\"code\":\"DE\",\"name\":\"B\",\"ping\":40},{},{}]")",
       R"([{"code":"DE","id":"a","name":"B","ping":40},{},{}])"},
      {R"(" \n[1]\t ")", "[1]"},
      {R"("not json")", "[]"},
      {R"("")", "[]"},
      {R"("[1] x")", "[]"},
      {R"("{\"a\":1}")", R"({"a":1})"},
      {R"("42")", "42"},
      {"null", "[]"},
  };
  for (const auto& [quick, expected] : cases) {
    ASSERT_EQ(run("write_widget", R"({"payload":{"quickNodes":)" + quick + "}}"), R"({"ok":true})");
    auto stored = brindlemar::parse_json_strict(*defaults_->get("snapshot"));
    // Must be fatal, since the next line dereferences the parsed value.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(dump_json((*stored)["quick"]), expected) << quick;
  }
}

TEST_F(VpnCommands, ReloadDoesNotChangeTheSnapshotAndFailuresStoreNothing) {
  run("write_widget", R"({"payload":{"city":"A","reload":true}})");
  const auto with_reload = defaults_->get("snapshot");
  run("write_widget", R"({"payload":{"city":"A","reload":false}})");
  EXPECT_EQ(defaults_->get("snapshot"), with_reload);
  // A refused payload must leave the earlier snapshot in place, neither clearing it nor writing
  // defaults over it.
  run("write_widget", R"({"payload":null})");
  EXPECT_EQ(defaults_->get("snapshot"), with_reload);
}

// The answer reports that the request was accepted, not that it was stored: the store refuses the
// write and stays empty, yet the command still says ok.
TEST_F(VpnCommands, UnavailableSuiteStillAnswersOk) {
  defaults_->available = false;
  EXPECT_EQ(run("write_widget", R"({"payload":{}})"), R"({"ok":true})");
  EXPECT_EQ(defaults_->get("snapshot"), std::nullopt);
}

TEST(VpnInvokeHandler, HandlesExactlyTheSevenNamesInATask) {
  auto state = vpn_plugin_setup(std::make_shared<desktop::MemoryGroupDefaults>());
  std::vector<std::function<void()>> tasks;
  // Queues the jobs instead of running them, so the test decides when the answers come.
  const TaskSpawner spawn = [&](std::function<void()> job) { tasks.push_back(std::move(job)); };
  int answered = 0;
  for (const char* name : {"start_vpn", "stop_vpn", "vpn_status", "list_apps", "write_widget",
                           "cache_branding", "apply_on_demand"}) {
    // The responder counts rejections as well as results: start_vpn without a payload is rejected,
    // but it is still answered. It holds `answered` by reference, so the jobs must run while this
    // test's locals are alive.
    Invocation call{name, brindlemar::Json::object(), [&](auto) { ++answered; }};
    EXPECT_TRUE(vpn_invoke_handler(std::move(call), state, spawn)) << name;
  }
  EXPECT_EQ(answered, 0);  // nothing is answered before the task runs
  for (auto& t : tasks) t();
  EXPECT_EQ(answered, 7);
  // Names match exactly: another case, a trailing space or an empty name is refused.
  for (const char* name : {"Start_vpn", "STOP_VPN", "start_vpn ", "", "greet"}) {
    Invocation call{name, brindlemar::Json::object(), [&](auto) { ++answered; }};
    EXPECT_FALSE(vpn_invoke_handler(std::move(call), state, spawn)) << name;
  }
  // The refused calls queued no job, so the count is still that of the seven known names.
  EXPECT_EQ(tasks.size(), 7u);
}

}  // namespace
}  // namespace brindlemar_vpn
