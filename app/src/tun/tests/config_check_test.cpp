/*
 * Tests check_tun_config from both sides: documents the interface produces must pass, and altered
 * or foreign ones must fail with the right text. The accepted documents come from golden files and
 * a recorded contract fixture, the refused ones from tables written here. The tests share only the
 * `read` helper and no state, so they can run in any order.
 */
#include "tun/config_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "brindlemar/json.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::tun {
namespace {

// A file that cannot be opened gives an empty text here, so the failure shows up later, when that
// text does not parse as JSON.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the interface builds is what root may run: each of its golden TUN documents passes.
TEST(TunConfigCheck, EveryTunDocumentTheInterfaceBuildsIsAccepted) {
  const fs::path golden = fs::path(BM_SOURCE_DIR) / "ui/tests/golden/singbox";
  bool any = false;
  for (const auto& entry : fs::directory_iterator(golden)) {
    const std::string name = entry.path().filename().string();
    // Only names that start with "tun_" are judged; other files in the folder are passed over.
    if (!name.starts_with("tun_")) continue;
    any = true;
    auto checked = check_tun_config(read(entry.path()));
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a success, where it would be undefined.
    EXPECT_TRUE(checked.has_value()) << name << ": " << checked.error();
  }
  // Without this, a renamed or emptied set of files would let the test pass with nothing checked.
  ASSERT_TRUE(any) << "no TUN documents under " << golden;
}

// Root is handed at most one mebibyte: a document up to it is judged by its keys, a larger one
// is refused by its size alone.
TEST(TunConfigCheck, DocumentsLargerThanTheLimitAreRefusedBySize) {
  // These 26 bytes are valid by themselves, so size alone decides the cases below.
  const std::string doc = R"({"log": {"level": "warn"}})";
  const struct {
    // The sizes are written out instead of taken from kTunConfigLimit, so a change of the limit
    // has to be made here as well.
    std::size_t size;
    // An empty text marks a size that must be accepted.
    std::string error;
  } cases[] = {
      {1048576, ""},
      {1048577,
       "TUN-конфигурация отклонена: 1048577 байт, больше предела в 1048576 байт (движок "
       "работает от root)"},
      {51 * 1000 * 1000,
       "TUN-конфигурация отклонена: 51000000 байт, больше предела в 1048576 байт (движок "
       "работает от root)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // JSON allows white space after the document, so the padding leaves its meaning alone: the
    // first case adds 1048576 - 26 = 1048550 spaces.
    std::string padded = doc + std::string(c.size - doc.size(), ' ');
    auto checked = check_tun_config(padded);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// So is every document the interface's connection flows hand to start_tun (recorded by its
// contract test).
TEST(TunConfigCheck, EveryRecordedStartTunDocumentIsAccepted) {
  auto fixture = brindlemar::parse_json_strict(read(BM_UI_CONTRACT));
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  bool any = false;
  for (const auto& entry : (*fixture)["commands"]) {
    // `entry` is const, and a const lookup needs the key to exist, so each record in the fixture
    // must have a "command".
    if (entry["command"] != "start_tun") continue;
    any = true;
    // The argument is a text that itself contains JSON; it is taken out as a string and parsed
    // again by the check.
    auto checked = check_tun_config(entry["args"]["configJson"].get<std::string>());
    EXPECT_TRUE(checked.has_value()) << checked.error();
  }
  ASSERT_TRUE(any) << "the fixture records no start_tun";
}

// Anything else is refused, naming the key as written: what makes root run a program, write or
// read a file, listen or download, in any letter case, and shapes the interface never writes.
TEST(TunConfigCheck, EverythingElseIsRefusedNamingItsKey) {
  // Most documents break a single rule. Where several keys are wrong, `key` is the one the check
  // meets first: the tor outbound fails at its type, before "executable_path" is looked at, while
  // the same key on a socks outbound is reported itself. In the logical rule neither "type" nor
  // "rules" is permitted, and the expected path relies on "rules" being visited first.
  const struct {
    const char* what;
    const char* doc;
    // The full path in the document's own spelling: "Inbounds[0].Type" keeps its capitals although
    // the tables are in lower case.
    const char* key;
  } cases[] = {
      {"a tor outbound runs a program of the page's choosing",
       R"({"outbounds": [{"type": "tor", "tag": "t", "executable_path": "/bin/sh",
                          "extra_args": ["-c", "id"]}]})",
       "outbounds[0].type"},
      {"the same keys on an outbound type of ours", R"({"outbounds": [{"type": "socks",
          "executable_path": "/bin/sh"}]})",
       "outbounds[0].executable_path"},
      {"tor's torrc writes files",
       R"({"outbounds": [{"type": "direct", "tag": "d", "torrc": {"Log": "notice file /x"}}]})",
       "outbounds[0].torrc"},
      {"a wireguard endpoint listens", R"({"endpoints": [{"type": "wireguard",
          "listen_port": 51820}]})",
       "endpoints"},
      {"a certificate folder is read",
       R"({"certificate": {"certificate_directory_path": ["/root"]}})", "certificate"},
      {"a certificate file is read",
       R"({"outbounds": [{"type": "hysteria2", "tls": {"enabled": true,
          "certificate_path": "/etc/shadow"}}]})",
       "outbounds[0].tls.certificate_path"},
      {"a geo file is downloaded",
       R"({"route": {"geoip": {"download_url": "https://x.invalid/g.db"}}})", "route.geoip"},
      {"a rule set is read from disk",
       R"({"route": {"rule_set": [{"type": "local", "path": "/root/x"}]}})", "route.rule_set"},
      {"the log goes to a path", R"({"log": {"output": "/etc/cron.d/x"}})", "log.output"},
      {"the log goes to a path, key in capitals", R"({"log": {"Output": "/etc/cron.d/x"}})",
       "log.Output"},
      {"a section in capitals is still checked", R"({"LOG": {"OUTPUT": "/x"}})", "LOG.OUTPUT"},
      {"an inbound type in another case is still checked",
       R"({"Inbounds": [{"Type": "mixed", "Listen": "0.0.0.0", "Listen_Port": 1080}]})",
       "Inbounds[0].Type"},
      {"a second inbound that listens",
       R"({"inbounds": [{"type": "tun"}, {"type": "mixed", "listen_port": 1080}]})",
       "inbounds[1].type"},
      {"a key of ours written twice in two cases",
       R"({"outbounds": [{"type": "direct", "Type": "tor", "tag": "d"}]})", "outbounds[0].Type"},
      {"a key written twice", R"({"log": {"level": "warn", "level": "debug"}})", "log.level"},
      {"a key written twice in two cases", R"({"log": {"level": "warn", "Level": "debug"}})",
       "log.Level"},
      {"an API that listens",
       R"({"experimental": {"clash_api": {"external_controller": ":9090"}}})", "experimental"},
      {"services", R"({"services": [{"type": "resolved"}]})", "services"},
      {"a hosts file as DNS server",
       R"({"dns": {"servers": [{"type": "hosts", "path": ["/etc/shadow"]}]}})",
       "dns.servers[0].type"},
      {"a DNS server key the interface never writes",
       R"({"dns": {"servers": [{"type": "https", "server": "1.1.1.1", "path": "/q"}]}})",
       "dns.servers[0].path"},
      {"an inbound without a type", R"({"inbounds": [{"tag": "tun-in"}]})", "inbounds[0].type"},
      {"a type that is no text", R"({"inbounds": [{"type": ["tun"]}]})", "inbounds[0].type"},
      {"a list where one value goes", R"({"inbounds": [{"type": "tun", "stack": ["gvisor"]}]})",
       "inbounds[0].stack"},
      {"a port that is no integer", R"({"outbounds": [{"type": "socks", "server_port": 10808.5}]})",
       "outbounds[0].server_port"},
      {"a list of texts holding an object",
       R"({"route": {"rules": [{"process_name": [{"path": "/x"}]}]}})",
       "route.rules[0].process_name[0]"},
      {"a section that is no object", R"({"log": ["warn"]})", "log"},
      {"a rule that is no object", R"({"route": {"rules": ["x"]}})", "route.rules[0]"},
      {"a logical rule nesting others",
       R"({"route": {"rules": [{"type": "logical", "rules": []}]}})", "route.rules[0].rules"},
  };
  for (const auto& c : cases) {
    // Adds the description of the case to a failure, which would otherwise not tell which row it
    // came from.
    SCOPED_TRACE(c.what);
    auto checked = check_tun_config(c.doc);
    // An ASSERT, because the next line calls error(). It ends the whole test, so the cases after a
    // failing one do not run.
    ASSERT_FALSE(checked.has_value());
    // The words on both sides pin the whole path: an expected "log" is not satisfied by an error
    // about "log.output". The reason after the dash is not compared.
    EXPECT_NE(checked.error().find(std::string("ключ ") + c.key + " — "), std::string::npos)
        << checked.error();
  }
}

// Covers the two refusals that come before any key is looked at: "{" does not parse, while "[]"
// and a bare string are valid JSON but no object.
TEST(TunConfigCheck, TextThatIsNoDocumentIsRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"{", "не является JSON"},
      {"[]", "не является объектом"},
      {"\"tun\"", "не является объектом"},
  };
  for (const auto& [text, why] : cases) {
    auto checked = check_tun_config(text);
    ASSERT_FALSE(checked.has_value()) << text;
    EXPECT_NE(checked.error().find(why), std::string::npos) << checked.error();
  }
}

}  // namespace
}  // namespace brindlemar_lib::tun
