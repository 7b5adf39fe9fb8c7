// The interface's side of two contracts, replayed against the back end and a real peer:
// - every connect-options object the interface builds (xray_opts.json, written by
//   tests/unit/connect-options.test.ts) is read by read_xray_opts key for key, with no key the
//   reader would silently drop, and build_desktop_xray turns it into the document the options ask
//   for;
// - the interface's own mobile Xray documents (tests/golden/mobile-xray, checked against the
//   builder by tests/unit/mobile-configs.test.ts) pass Debian's v2ray in its test mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "brindlemar/desktop.h"
#include "brindlemar/json.h"
#include "brindlemar/types.h"
#include "v2ray_check.h"

namespace brindlemar {
namespace {

namespace fs = std::filesystem;

// The option cases and the golden documents are both looked up under this folder, which hangs from
// BM_SOURCE_DIR.
const fs::path kUi = fs::path(BM_SOURCE_DIR) / "ui/tests";

// A file that cannot be opened leaves the text empty, so it shows up as a parse failure with the
// file's name. The check is an EXPECT because gtest's ASSERT macros need a function that returns
// void; after a failure the caller gets a null Json.
Json read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  auto json = parse_json_strict(text.str());
  EXPECT_TRUE(json.has_value()) << file << ": " << (json ? "" : json.error());
  return json.value_or(Json());
}

// An element that is not a string makes the conversion throw, which gtest reports as a failure of
// the running test.
std::vector<std::string> strings(const Json& list) {
  return list.get<std::vector<std::string>>();
}

// The result is a set, so two objects compare by which keys they hold, whatever order the keys
// were written in.
std::set<std::string> keys(const Json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

// The first outbound with this tag, or nullptr when there is none. The pointer leads into `doc`,
// so it is valid only while that document lives unchanged. An outbound without a tag counts as
// having an empty one.
const Json* outbound(const Json& doc, const std::string& tag) {
  for (const auto& o : doc.at("outbounds"))
    if (o.value("tag", "") == tag) return &o;
  return nullptr;
}

// Checks the key names first and the values after them: a key the reader skips would leave a
// default behind, and a value comparison alone could miss that when the default happens to equal
// what was sent.
TEST(InterfaceOptionsContract, EveryOptionsObjectReadsKeyForKey) {
  const Json cases = read_json(kUi / "contract/xray_opts.json");
  ASSERT_TRUE(cases.is_array());
  // Without this an empty list would skip the loop and the test would pass having compared
  // nothing.
  ASSERT_FALSE(cases.empty());
  const std::set<std::string> option_keys = {"ipPref", "mux", "fragment", "routing"};
  const std::set<std::string> routing_keys = {"globalProxy", "domainStrategy", "routeOrder",
                                              "directSites", "directIp",       "proxySites",
                                              "proxyIp",     "blockSites",     "blockIp"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + dump_json(cases[i]));
    const Json& sent = cases[i];
    const auto read = read_xray_opts(sent);
    ASSERT_TRUE(read.has_value()) << read.error();

    // A misspelt key would be ignored by the reader, so every sent key must be one of its own.
    for (const auto& key : keys(sent)) EXPECT_TRUE(option_keys.contains(key)) << key;
    // Stricter than the check above: here a missing key fails as well as an extra one, while
    // `fragment` may be left out of the outer object.
    EXPECT_EQ(keys(sent.at("routing")), routing_keys);

    EXPECT_EQ(read->ip_pref, sent.at("ipPref").get<std::string>());
    EXPECT_EQ(read->mux, sent.at("mux").get<bool>());
    if (sent.contains("fragment")) {
      const Json& f = sent.at("fragment");
      // The outer parentheses are needed because braces do not stop the preprocessor from
      // splitting the macro's arguments at the commas.
      EXPECT_EQ(keys(f), (std::set<std::string>{"packets", "length", "interval"}));
      EXPECT_EQ(read->fragment, (Fragment{f.at("packets"), f.at("length"), f.at("interval")}));
    } else {
      // Options sent without a fragment must arrive as an empty optional, not as a Fragment
      // holding empty texts.
      EXPECT_FALSE(read->fragment.has_value());
    }
    // An ASSERT, since the lines below dereference the optional and must not run when it is empty.
    ASSERT_TRUE(read->routing.has_value());
    const Json& r = sent.at("routing");
    EXPECT_EQ(read->routing->global_proxy, r.at("globalProxy").get<bool>());
    EXPECT_EQ(read->routing->domain_strategy, r.at("domainStrategy").get<std::string>());
    EXPECT_EQ(read->routing->route_order, r.at("routeOrder").get<std::string>());
    EXPECT_EQ(read->routing->direct_sites, strings(r.at("directSites")));
    EXPECT_EQ(read->routing->direct_ip, strings(r.at("directIp")));
    EXPECT_EQ(read->routing->proxy_sites, strings(r.at("proxySites")));
    EXPECT_EQ(read->routing->proxy_ip, strings(r.at("proxyIp")));
    EXPECT_EQ(read->routing->block_sites, strings(r.at("blockSites")));
    EXPECT_EQ(read->routing->block_ip, strings(r.at("blockIp")));
  }
}

// Builds a document from each case and looks up the parts that each option controls. An option
// that is off is checked too, by the absence of what it would have added.
TEST(InterfaceOptionsContract, EveryOptionsObjectBuildsTheDocumentItAsksFor) {
  const Json cases = read_json(kUi / "contract/xray_opts.json");
  // The same node serves every case, so differences between the documents come from the options
  // and the tunnel flag alone.
  const Json node = {{"id", "0"},
                     {"name", "Contract"},
                     {"type", "vless"},
                     {"address", "contract.example.com"},
                     {"port", 443},
                     {"rawLink",
                      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@contract.example.com:443"
                      "?security=tls&sni=contract.example.com#Contract"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& sent = cases[i];
    // The expectations below do not depend on `tunnel`, so switching it on must leave these parts
    // of the document as they are.
    for (const bool tunnel : {false, true}) {
      SCOPED_TRACE("case " + std::to_string(i) + (tunnel ? " tunnel" : "") + ": " +
                   dump_json(sent));
      auto doc = build_desktop_xray(node, sent, 10808, 10809, "127.0.0.1", 10085, tunnel);
      ASSERT_TRUE(doc.has_value()) << doc.error();

      const std::string ip = sent.at("ipPref");
      const Json* direct = outbound(*doc, "direct");
      ASSERT_NE(direct, nullptr);
      // The address preference is expected on the direct outbound: "ipv4" gives UseIPv4, "ipv6"
      // gives UseIPv6, and any other value gives AsIs.
      EXPECT_EQ(direct->at("settings").at("domainStrategy"), ip == "ipv4"   ? "UseIPv4"
                                                             : ip == "ipv6" ? "UseIPv6"
                                                                            : "AsIs");

      const Json* proxy = outbound(*doc, "proxy");
      ASSERT_NE(proxy, nullptr);
      // With mux off the key must be absent altogether; an object with `enabled` set to false
      // would fail.
      if (sent.at("mux").get<bool>()) {
        EXPECT_EQ(proxy->at("mux"), (Json{{"enabled", true}, {"concurrency", 8}}));
      } else {
        EXPECT_FALSE(proxy->contains("mux"));
      }

      // Fragmenting takes two linked parts: an outbound that carries the settings, and a
      // dialerProxy entry that sends the proxy's connections through it by tag. Either one alone
      // would have no effect, so both are checked.
      const Json* fragment = outbound(*doc, "fragment");
      if (sent.contains("fragment")) {
        ASSERT_NE(fragment, nullptr);
        EXPECT_EQ(fragment->at("settings").at("fragment"), sent.at("fragment"));
        EXPECT_EQ(proxy->at("streamSettings").at("sockopt").at("dialerProxy"), "fragment");
      } else {
        EXPECT_EQ(fragment, nullptr);
      }

      const Json& routing = doc->at("routing");
      const Json& r = sent.at("routing");
      EXPECT_EQ(routing.at("domainStrategy"), r.at("domainStrategy"));
      // Xray takes the first rule that matches, so the rule covering all TCP and UDP traffic has
      // to come last or it would hide the ones after it. Its tag is where unmatched traffic goes:
      // "proxy" with globalProxy on, otherwise "direct".
      const Json& last = routing.at("rules").back();
      EXPECT_EQ(last.at("network"), "tcp,udp");
      EXPECT_EQ(last.at("outboundTag"), r.at("globalProxy").get<bool>() ? "proxy" : "direct");
      for (const auto& [list, tag] :
           {std::pair{"blockSites", "block"}, {"proxySites", "proxy"}, {"directSites", "direct"}}) {
        if (r.at(list).empty()) continue;
        // One rule must carry both the tag and the whole list in the order sent. For directSites
        // ["example.org"] that means outboundTag "direct" with domain exactly ["example.org"]; a
        // rule that adds another site does not count. A rule without a domain reads as null and
        // cannot match.
        bool found = false;
        for (const auto& rule : routing.at("rules"))
          found = found || (rule.value("outboundTag", "") == tag &&
                            rule.value("domain", Json()) == r.at(list));
        EXPECT_TRUE(found) << list;
      }
    }
  }
}

// Documents v2ray 4.34 cannot judge: it does not know reality or xhttp.
const std::set<std::string> kNotJudged = {"vless_reality", "vless_xhttp"};

// Adds nothing to the base fixture but a suite name of its own.
class MobileXrayPeer : public V2rayCheckTest {};

TEST_F(MobileXrayPeer, AcceptsEveryNodeModeMobileDocument) {
  int judged = 0;
  for (const auto& entry : fs::directory_iterator(kUi / "golden/mobile-xray")) {
    const std::string name = entry.path().stem().string();
    // Names are compared without their extension, so vless_reality.json is skipped through the
    // entry "vless_reality".
    if (entry.path().extension() != ".json" || kNotJudged.contains(name)) continue;
    SCOPED_TRACE(name);
    std::string output;
    // The status and the printed verdict are both required, so a run that ends with 0 without
    // having judged the document still fails.
    EXPECT_EQ(check(name, dump_json(read_json(entry.path())), output), 0) << output;
    EXPECT_NE(output.find("Configuration OK"), std::string::npos) << output;
    ++judged;
  }
  // Guards against a folder with no document to judge, where the loop would check nothing and the
  // test would pass.
  EXPECT_GT(judged, 0);
}

}  // namespace
}  // namespace brindlemar
