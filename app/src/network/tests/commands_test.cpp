// The network commands through the real registry (the brindlemar-invoke harness, as a child with
// a clean environment).
#include <brindlemar/json.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "network/device_identity.h"
#include "testing/fakes.h"
#include "testing/http_server.h"

namespace brindlemar_lib::network {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ScriptedResponse;
using testing::TestServer;

using brindlemar_lib::testing::kFakes;
// The harness runs the Linux seams of this machine: the identifier comes from its machine id, or
// is generated where it has none.
bool is_this_machines_id(const std::string& id) {
  // The child reads the same machine files as this process, so a derived identifier can be
  // compared exactly. A generated one cannot be predicted here, and only its prefix is checked.
  const auto expected = linux_machine_uuid("/");
  return expected ? id == *expected : id.starts_with("brml-");
}

// An exit_code of -1 means that the child could not be run, with the reason in err, or that it
// ended without an exit code.
struct Invoked {
  int exit_code;
  std::string out, err;
};

// Runs one command in a child whose environment is cleared by `env -i`. Both home variables point
// into data_home, so the identifier file lands in the test's own folder, and `--tools` names the
// folder of fake tools.
Invoked invoke(const fs::path& data_home, const std::string& command, const std::string& args,
               std::vector<std::string> env = {}) {
  std::vector<std::string> argv{"-i", "HOME=" + data_home.string(),
                                "XDG_DATA_HOME=" + data_home.string()};
  // A sanitizer build's child keeps the run's options (its suppressions, halt on a finding).
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
  }
  argv.insert(argv.end(), env.begin(), env.end());
  // The program has to come after every NAME=value entry: env takes the first argument without "="
  // as the command and hands the rest to it.
  argv.insert(argv.end(),
              {BM_BINARY_DIR "/brindlemar-invoke", command, args, "--tools", kFakes.string()});
  auto run = sys::run_tool("/usr/bin/env", argv);
  if (!run) return {-1, "", run.error()};
  return {run->exit_code.value_or(-1), run->out, run->err};
}

TEST(NetworkCommands, GetDeviceHwidStoresTheIdentifier) {
  const fs::path home = testing::make_temp_dir("bm-home");
  auto r = invoke(home, "get_device_hwid", "{}");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string stored = testing::read_file(home / "com.brindlemar.app/device_hwid");
  EXPECT_TRUE(is_this_machines_id(stored)) << stored;
  // The command prints its result as JSON, here a quoted string and a newline, while the file
  // holds the bare identifier.
  EXPECT_EQ(r.out, "\"" + stored + "\"\n");
}

TEST(NetworkCommands, FetchSubscriptionAnswersTheRecordText) {
  TestServer server([](const auto&) {
    ScriptedResponse r;
    r.body = "[]";
    r.headers = {{"profile-title", "T"}};
    return r;
  });
  const fs::path home = testing::make_temp_dir("bm-home");
  // A null sendHwid is accepted and does not switch the identifier off: the x-hwid header is still
  // expected below.
  auto r = invoke(home, "fetch_subscription_native",
                  R"({"url":")" + server.url("/s") + R"(","sendHwid":null})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto answer = brindlemar::parse_json_strict(r.out);
  // There are two layers of JSON: the output is a string, and the text inside that string is the
  // record.
  ASSERT_TRUE(answer.has_value() && answer->is_string()) << r.out;
  EXPECT_TRUE(answer->get<std::string>().starts_with(R"({"body":"[]","profile_title":"T",)"));
  // A missing header becomes "", which matches neither the derived identifier nor the generated
  // prefix, so it fails here.
  EXPECT_TRUE(is_this_machines_id(server.requests().at(0).header("x-hwid").value_or("")));
  EXPECT_EQ(server.requests().at(0).header("x-device-os"), "Linux");

  // The proxy variables of the environment apply; a dead proxy fails the request.
  const testing::RefusingTcpPort dead_port;
  auto proxied = invoke(home, "fetch_subscription_native", R"({"url":")" + server.url() + R"("})",
                        {"HTTP_PROXY=http://127.0.0.1:" + std::to_string(dead_port.port())});
  EXPECT_EQ(proxied.exit_code, 1);
  EXPECT_TRUE(proxied.err.starts_with("Request failed after send: ")) << proxied.err;
  // Still the one request from before: the failed proxy was not bypassed by a direct connection.
  EXPECT_EQ(server.request_count(), 1u);

  // The URL is unusable as well, but the wrong type of sendHwid is what gets reported, so
  // arguments are checked before the fetch begins.
  auto bad = invoke(home, "fetch_subscription_native", R"({"url":"x","sendHwid":"yes"})");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(
      bad.err.starts_with("invalid args `sendHwid` for command `fetch_subscription_native`"))
      << bad.err;
}

// The answer is the JSON string of the record's text, escaped exactly as the JSON library would.
TEST(NetworkCommands, FetchSubscriptionAnswerIsTheRecordTextAsAJsonString) {
  const std::string body = "[\"\\u00e9\"]\r\n\t\x01\x7f\xc3\xa9 / \\\"\0"s;
  TestServer server([&body](const auto&) {
    ScriptedResponse r;
    r.body = body;
    r.headers = {{"profile-title", "T\t\"x\""}};
    return r;
  });
  const fs::path home = testing::make_temp_dir("bm-home");
  auto r = invoke(home, "fetch_subscription_native",
                  R"({"url":")" + server.url("/s") + R"(","sendHwid":false})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto answer = brindlemar::parse_json_strict(r.out);
  ASSERT_TRUE(answer.has_value() && answer->is_string()) << r.out;
  // Parsing and dumping again must give the same bytes, so an escape that is valid but spelled
  // differently from the library's fails too.
  EXPECT_EQ(r.out, brindlemar::dump_json(*answer) + "\n");
  // The second parse opens the inner layer, where the body must return byte for byte, NUL
  // included.
  auto record = brindlemar::parse_json_strict(answer->get<std::string>());
  ASSERT_TRUE(record.has_value()) << *answer;
  EXPECT_EQ(record->at("body"), body);
  EXPECT_EQ(record->at("profile_title"), "T\t\"x\"");
}

TEST(NetworkCommands, CabinetRequestAndCheckConnection) {
  TestServer server([](const auto&) {
    ScriptedResponse r;
    r.status = 401;
    r.reason = "Unauthorized";
    r.body = "{}";
    return r;
  });
  const fs::path home = testing::make_temp_dir("bm-home");
  // A 401 is an answer and not a failure, so the exit code is 0. Unlike the subscription command,
  // this one prints the object itself and not a string holding JSON.
  auto cabinet = invoke(home, "cabinet_request",
                        R"({"url":")" + server.url() + R"(","method":"post","body":"{}"})");
  EXPECT_EQ(cabinet.exit_code, 0) << cabinet.err;
  EXPECT_EQ(cabinet.out, "{\"status\":401,\"body\":\"{}\"}\n");

  auto bad_proxy = invoke(home, "check_connection", R"({"httpPort":"x"})");
  EXPECT_EQ(bad_proxy.exit_code, 1);
  EXPECT_EQ(bad_proxy.err, "Bad proxy: Port number was not a decimal number between 0 and 65535\n");
  auto missing = invoke(home, "check_connection", "{}");
  EXPECT_EQ(missing.err,
            "invalid args `httpPort` for command `check_connection`: command check_connection "
            "missing required key httpPort\n");

  // This server stands in for the local proxy whose port is given as httpPort. It answers the
  // probe itself, so nothing leaves the machine.
  TestServer inbound([](const auto&) {
    ScriptedResponse r;
    r.status = 204;
    r.reason = "No Content";
    return r;
  });
  auto ok = invoke(home, "check_connection",
                   R"({"httpPort":")" + std::to_string(inbound.port()) + R"("})");
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  // Output that does not parse becomes JSON null, which is not an unsigned number, so the check
  // fails instead of reading an empty result.
  EXPECT_TRUE(brindlemar::parse_json_strict(ok.out).value_or(nullptr).is_number_unsigned())
      << ok.out;
  ASSERT_EQ(inbound.request_count(), 1u);
  // A client sends the full URL to an HTTP proxy, so the absolute target shows that the probe went
  // through the given port.
  EXPECT_EQ(inbound.requests()[0].target, "http://www.gstatic.com/generate_204");
}

}  // namespace
}  // namespace brindlemar_lib::network
