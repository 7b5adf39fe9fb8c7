/*
 * Runs the subscription fetch, mostly against scripted local servers, and checks the request
 * headers it sends, when it asks a second time, the record it returns and its error texts. Other
 * tests work on the record alone: its JSON text, its reader and the metadata taken from response
 * headers. A typical fetch test scripts a TestServer, calls fetch() and passes the text to read(),
 * so the record's writer and reader both run on the way. The device identity comes from fake tools
 * and a temporary data folder, not from the machine running the tests.
 */
#include "network/subscription.h"

#include <gtest/gtest.h>

#include "network/cabinet.h"
#include "testing/fakes.h"
#include "testing/http_server.h"

namespace brindlemar_lib::network {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::TestServer;

using brindlemar_lib::testing::kFakeIoregUuid;
using brindlemar_lib::testing::kFakes;

// The agents on the wire: the default one, and the other client program's of the second request.
constexpr std::string_view kDefaultAgent = "BRINDLEMAR/1.0";
// Must equal the agent of the fetch's second request exactly: the servers below use it to tell
// that request from the first.
constexpr std::string_view kSecondAgent = "Happ/2.0 (BRINDLEMAR 3.0.5)";

// A macOS device whose tools are the fakes and whose data folder is a temporary one made for this
// call. Tests that need missing tools, no data folder or Linux files build their own DeviceEnv.
DeviceEnv fake_device() {
  return {testing::make_temp_dir("bm-data"), sys::ToolPath(kFakes), {sys::Platform::macos, "/"}};
}

// Sets body and headers and leaves the rest of the response at its defaults; tests that need an
// error status or a cut body change the returned value.
ScriptedResponse body(std::string text, http::HeaderList headers = {}) {
  ScriptedResponse r;
  r.body = std::move(text);
  r.headers = std::move(headers);
  return r;
}

// Without an agent the fetch uses the default one and may ask a second time; without send_hwid the
// identity headers are sent, just as with true.
std::expected<std::string, std::string> fetch(const std::string& url,
                                              std::optional<std::string> agent = std::nullopt,
                                              std::optional<bool> send_hwid = std::nullopt) {
  return fetch_subscription_native({url, send_hwid, std::move(agent)}, fake_device(),
                                   testing::test_client());
}

// The checks are nonfatal, since ASSERT cannot be used in a function that returns a value. A
// failed fetch is parsed as "{}", which is refused too for want of a body, and the caller goes on
// with an empty record.
SubscriptionData read(const std::expected<std::string, std::string>& text) {
  EXPECT_TRUE(text.has_value()) << text.error();
  auto data = parse_subscription_data(text.value_or("{}"));
  EXPECT_TRUE(data.has_value());
  return data.value_or(SubscriptionData{});
}

TEST(SubscriptionData, NoMetadataIsTheBodyAndSixteenNulls) {
  SubscriptionData data;
  data.body = "vless://a\n\"q\" \xd0\x94";
  // The expected text is in pieces because a raw literal would keep \xd0\x94 as eight characters;
  // in the ordinary literal between them they are two bytes, which the writer must pass on
  // unescaped.
  EXPECT_EQ(write_subscription_data(data),
            R"({"body":"vless://a\n\"q\" )"
            "\xd0\x94"
            R"(","profile_title":null,"profile_logo":null,"user_info":null,"support_url":null,)"
            R"("web_page_url":null,"public_url":null,"bot_url":null,"update_interval":null,)"
            R"("announce":null,"announcement":null,"announcement_image":null,"theme":null,)"
            R"("autoserver":null,"routing":null,"stories":null,"cabinet_url":null})");
}

// The record's text byte for byte as the JSON library writes the same object: every escape of the
// body and of the metadata, absent fields as null, the key order of the record.
TEST(SubscriptionData, TextIsTheLibrarysCompactDump) {
  SubscriptionData full;
  // The s suffix keeps the literal's full length, so the null byte and the "end" after it are part
  // of the body; built from a plain literal, the string would stop at the null.
  full.body = "vless://a?x=1#n\r\n\"q\" \\ /\t\x01\x1f\x7f \xd0\x94 \xf0\x9f\x98\x80 \0end"s;
  full.profile_title = "base64:VGl0bGU=";
  full.user_info = "upload=1; download=2;\ttotal=3";
  full.support_url = "";
  full.routing = "happ://routing/onadd/\"x\"";
  full.cabinet_url = "https://cab.example/\\";
  SubscriptionData empty_body;
  SubscriptionData every_field;
  every_field.body = "{}";
  using Field = std::optional<std::string> SubscriptionData::*;
  // Sets all sixteen optional fields through member pointers, so a field the writer left out or
  // wrote as null would differ from the "v" in the library's dump. A new metadata field has to be
  // added here and to the object below.
  for (Field field :
       {&SubscriptionData::profile_title, &SubscriptionData::profile_logo,
        &SubscriptionData::user_info, &SubscriptionData::support_url,
        &SubscriptionData::web_page_url, &SubscriptionData::public_url, &SubscriptionData::bot_url,
        &SubscriptionData::update_interval, &SubscriptionData::announce,
        &SubscriptionData::announcement, &SubscriptionData::announcement_image,
        &SubscriptionData::theme, &SubscriptionData::autoserver, &SubscriptionData::routing,
        &SubscriptionData::stories, &SubscriptionData::cabinet_url}) {
    every_field.*field = "v";
  }
  for (const auto& data : {full, empty_body, every_field}) {
    auto field = [](const std::optional<std::string>& v) {
      return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    // ordered_json keeps the keys in the order listed, where the plain json type would sort them.
    // This list is therefore the required byte order of the record, not just its content.
    const nlohmann::ordered_json want = {
        {"body", data.body},
        {"profile_title", field(data.profile_title)},
        {"profile_logo", field(data.profile_logo)},
        {"user_info", field(data.user_info)},
        {"support_url", field(data.support_url)},
        {"web_page_url", field(data.web_page_url)},
        {"public_url", field(data.public_url)},
        {"bot_url", field(data.bot_url)},
        {"update_interval", field(data.update_interval)},
        {"announce", field(data.announce)},
        {"announcement", field(data.announcement)},
        {"announcement_image", field(data.announcement_image)},
        {"theme", field(data.theme)},
        {"autoserver", field(data.autoserver)},
        {"routing", field(data.routing)},
        {"stories", field(data.stories)},
        {"cabinet_url", field(data.cabinet_url)},
    };
    EXPECT_EQ(write_subscription_data(data), want.dump());
  }
}

// The command's answer, written in one pass, is the JSON string of the record's text byte for
// byte, wherever the escapes fall: a body of escapes only outgrows the room set aside for them.
TEST(SubscriptionData, AnswerIsTheRecordsTextAsAJsonString) {
  // Each body is escaped twice, once for the record and once for the string around it. A line feed
  // turns into \n and then \\n, so 70000 of them take 210000 bytes; a quote or a backslash grows
  // to four bytes, so the 140000 of the next body take 560000.
  const std::string bodies[] = {
      "",
      "vless://a\nvless://b\n",
      "\"q\" \\ \\\" \t\r\b\f\x01\x1f\x7f"s + '\0',
      "\xd0\x94 \xf0\x9f\x87\xa9 \xe2\x80\xa8",
      std::string(70000, '\n'),
      std::string(70000, '"') + std::string(70000, '\\'),
      std::string(1 << 20, 'a') + "\\",
  };
  SubscriptionData metadata;
  metadata.profile_title = "T \"q\" \\ \xd0\x94";
  metadata.routing = "";
  // Not valid UTF-8: the answer written in one pass must treat such a byte exactly as writing the
  // record and dumping it as a string does.
  metadata.announce = "lone \xff byte";
  metadata.cabinet_url = "https://c";
  for (const auto& with : {SubscriptionData{}, metadata}) {
    for (const auto& text : bodies) {
      SubscriptionData data = with;
      data.body = text;
      EXPECT_EQ(write_subscription_answer(data),
                brindlemar::dump_json(brindlemar::Json(write_subscription_data(data))))
          << text.size() << " bytes: " << text.substr(0, 40);
    }
  }
}

TEST(SubscriptionData, WriteReadRoundTripAndReaderRules) {
  SubscriptionData data;
  data.body = "b";
  // Present but empty: it has to come back as "" and not as nullopt, or the comparison of the
  // whole records fails.
  data.profile_title = "";
  data.routing = "base64:abc";
  data.cabinet_url = "https://c";
  auto back = parse_subscription_data(write_subscription_data(data));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, data);

  // Keys may come in another order, an unknown key such as x is skipped whatever its type, white
  // space around the object is allowed, and null reads as absent.
  auto reordered = parse_subscription_data(R"( {"x":[1],"routing":"r","body":"b","theme":null} )");
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(reordered->routing, "r");
  EXPECT_EQ(reordered->theme, std::nullopt);
  // The reader's rules, one per text: the body is required, it must be a string, metadata must be
  // a string or null, the top level must be an object, nothing may follow it, and empty text is no
  // record.
  for (const char* bad : {R"({"routing":"r"})", R"({"body":1})", R"({"body":"b","theme":2})",
                          R"(["body"])", R"({"body":"b"} x)", ""}) {
    EXPECT_FALSE(parse_subscription_data(bad).has_value()) << bad;
  }
}

// Several header names can feed one field, and the rank of the names decides, not their place in
// the response: PROFILE-THEME "1" beats the earlier theme "x", and the later profile-theme "2" is
// ignored. The first ranked name that is present settles the field even when its value is
// unusable, so a routing value with a non-ASCII byte leaves null although profile-routing says
// "ok".
TEST(SubscriptionData, HeaderExtraction) {
  using Want = std::vector<std::pair<std::string, std::optional<std::string>>>;
  const struct {
    const char* name;
    http::HeaderList headers;
    Want want;  // JSON key -> value; keys not named are null
  } cases[] = {
      {"each single name",
       {{"Profile-Title", "base64:VGl0bGU="},
        {"profile-logo", "https://l"},
        {"subscription-userinfo", "upload=1; download=2; total=3; expire=4"},
        {"support-url", "s"},
        {"profile-web-page-url", "w"},
        {"profile-public-url", "p"},
        {"profile-bot-url", "b"},
        {"profile-update-interval", "12"},
        {"announcement", "x"},
        {"stories", "st"}},
       {{"profile_title", "base64:VGl0bGU="},
        {"profile_logo", "https://l"},
        {"user_info", "upload=1; download=2; total=3; expire=4"},
        {"support_url", "s"},
        {"web_page_url", "w"},
        {"public_url", "p"},
        {"bot_url", "b"},
        {"update_interval", "12"},
        {"announcement", "x"},
        {"stories", "st"}}},
      {"announce wins over announce-url",
       {{"announce-url", "u"}, {"announce", "a"}},
       {{"announce", "a"}}},
      {"announce-url alone", {{"announce-url", "u"}}, {{"announce", "u"}}},
      {"second names",
       {{"announcement-img", "i"},
        {"app-theme", "t"},
        {"auto-server", "1"},
        {"profile-routing", "r"},
        {"profile-cabinet-url", "c"}},
       {{"announcement_image", "i"},
        {"theme", "t"},
        {"autoserver", "1"},
        {"routing", "r"},
        {"cabinet_url", "c"}}},
      {"utf-8 title is absent", {{"profile-title", "\xd0\x94"}}, {}},
      {"unusable routing does not fall through",
       {{"routing", "r\xc3\xa9"}, {"profile-routing", "ok"}},
       {}},
      {"empty x-cabinet-url blocks the others",
       {{"x-cabinet-url", ""}, {"cabinet-url", "https://c"}},
       {}},
      {"cabinet url trimmed", {{"cabinet-url", "\t https://c \t"}}, {{"cabinet_url", "https://c"}}},
      {"empty value is present", {{"profile-title", ""}}, {{"profile_title", ""}}},
      {"inner blanks and tabs kept", {{"stories", "a \t b"}}, {{"stories", "a \t b"}}},
      {"first occurrence counts",
       {{"theme", "x"}, {"PROFILE-THEME", "1"}, {"profile-theme", "2"}},
       {{"theme", "1"}}},
      {"control byte makes it absent", {{"support-url", "a\x01"}}, {}},
      {"DEL makes it absent like the other control bytes", {{"support-url", "a\x7F"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SubscriptionData data;
    fill_subscription_metadata(data, c.headers);
    auto json = brindlemar::parse_json_strict(write_subscription_data(data)).value();
    // Walks every key of the written record, not just the expected ones, so a header that ends up
    // in the wrong field fails too: that field should have been null.
    for (auto& [key, value] : json.items()) {
      if (key == "body") continue;
      std::optional<std::string> want;
      for (const auto& [k, v] : c.want) {
        if (k == key) want = v;
      }
      if (want) {
        EXPECT_EQ(value, *want) << key;
      } else {
        EXPECT_TRUE(value.is_null()) << key << " = " << value.dump();
      }
    }
  }
}

TEST(SubscriptionData, BodyIsJson) {
  EXPECT_TRUE(body_is_json("{}"));
  EXPECT_TRUE(body_is_json(" \n\t["));
  // The body is not parsed for this test: "{x" counts as JSON because the first character after
  // the white space, here U+3000 and U+00A0, is a brace.
  EXPECT_TRUE(body_is_json("\u3000\u00a0{x"));
  EXPECT_FALSE(body_is_json(""));
  EXPECT_FALSE(body_is_json("   "));
  EXPECT_FALSE(body_is_json("dmxlc3M6Ly8="));
  EXPECT_FALSE(body_is_json("\xef\xbb\xbf{"));  // a BOM is not white space
}

// The request on the wire by the HWID switch.
TEST(SubscriptionFetch, RequestHeadersBySendHwid) {
  const struct {
    const char* name;
    std::optional<bool> send_hwid;
    std::vector<std::string> names;
  } cases[] = {
      {"absent",
       std::nullopt,
       {"Host", "User-Agent", "accept", "connection", "x-hwid", "x-device-os", "x-ver-os",
        "x-device-model"}},
      {"true",
       true,
       {"Host", "User-Agent", "accept", "connection", "x-hwid", "x-device-os", "x-ver-os",
        "x-device-model"}},
      {"false", false, {"Host", "User-Agent", "accept", "connection"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body "{}" counts as JSON, so the first answer is final and exactly one request is
    // expected below.
    TestServer server([](const auto&) { return body("{}"); });
    ASSERT_TRUE(fetch(server.url(), std::nullopt, c.send_hwid).has_value());
    ASSERT_EQ(server.request_count(), 1u);
    const RecordedRequest req = server.requests()[0];
    std::vector<std::string> names;
    for (const auto& [name, value] : req.headers) names.push_back(name);
    // Compares the whole list, so the order of the headers, the letter case of their names and any
    // extra or repeated header matter, not only their presence.
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(req.header("user-agent"), "BRINDLEMAR/1.0");
    EXPECT_EQ(req.header("accept"), "*/*");
    EXPECT_EQ(req.header("connection"), "keep-alive");
    // An absent switch means that the identity is sent, hence true as the default here.
    if (c.send_hwid.value_or(true)) {
      EXPECT_EQ(req.header("x-hwid"), kFakeIoregUuid);
      EXPECT_EQ(req.header("x-device-os"), "macOS");
      EXPECT_EQ(req.header("x-ver-os"), "14.4.1");
      EXPECT_EQ(req.header("x-device-model"), "Mac14,2");
    }
  }
}

TEST(SubscriptionFetch, MissingToolsLeaveTheirHeadersOut) {
  TestServer server([](const auto&) { return body("{}"); });
  // The tool folder is an empty temporary one. The system version and the model then have no
  // source and their headers are left out, while the system name needs no tool and the identifier
  // falls back to a generated one starting with "brml-".
  DeviceEnv device{testing::make_temp_dir("bm-data"),
                   sys::ToolPath(testing::make_temp_dir("bm-t")),
                   {sys::Platform::macos, "/"}};
  ASSERT_TRUE(
      fetch_subscription_native({server.url(), true, std::nullopt}, device, testing::test_client())
          .has_value());
  const auto req = server.requests().at(0);
  EXPECT_TRUE(req.header("x-hwid").value_or("").starts_with("brml-"));
  EXPECT_EQ(req.header("x-device-os"), "macOS");
  EXPECT_EQ(req.header("x-ver-os"), std::nullopt);
  EXPECT_EQ(req.header("x-device-model"), std::nullopt);
}

TEST(SubscriptionFetch, LinuxIdentityHeadersNameLinux) {
  TestServer server([](const auto&) { return body("{}"); });
  const fs::path root = testing::make_temp_dir("bm-root");
  fs::create_directories(root / "etc");
  fs::create_directories(root / "sys/class/dmi/id");
  // The version header joins the two values without their quotes: NAME and VERSION_ID give "Debian
  // GNU/Linux 13". The model file's closing line feed must not reach its header either.
  testing::write_file(root / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"13\"\n");
  testing::write_file(root / "sys/class/dmi/id/product_name", "OptiPlex 7010\n");
  DeviceEnv device{testing::make_temp_dir("bm-data"),
                   sys::ToolPath(kFakes),
                   {sys::Platform::linux_desktop, root}};
  ASSERT_TRUE(
      fetch_subscription_native({server.url(), true, std::nullopt}, device, testing::test_client())
          .has_value());
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.header("x-device-os"), "Linux");
  EXPECT_EQ(req.header("x-ver-os"), "Debian GNU/Linux 13");
  EXPECT_EQ(req.header("x-device-model"), "OptiPlex 7010");
  EXPECT_TRUE(req.header("x-hwid").value_or("").starts_with("brml-")) << "no machine id here";
}

// The identity is read once per fetch: without a data folder or a platform UUID every reading
// generates a new identifier, yet both requests of one fetch carry the same one.
TEST(SubscriptionFetch, BothRequestsCarryOneIdentity) {
  // Neither JSON nor routing, so the fetch asks again and there are two requests to compare.
  TestServer server([](const auto&) { return body("vless://a"); });
  DeviceEnv device{std::unexpected(std::string("no home folder")),
                   sys::ToolPath(testing::make_temp_dir("bm-t")),
                   {sys::Platform::macos, "/"}};
  ASSERT_TRUE(
      fetch_subscription_native({server.url(), true, std::nullopt}, device, testing::test_client())
          .has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto first = requests[0].header("x-hwid");
  ASSERT_TRUE(first && first->starts_with("brml-")) << first.value_or("none");
  // Compared with the first request and not with a constant, because the identifier is generated
  // anew for this fetch.
  EXPECT_EQ(requests[1].header("x-hwid"), first);
  EXPECT_EQ(requests[1].header("user-agent"), std::string(kSecondAgent));
}

// When the first answer has neither routing nor a JSON body, default agent only, a second
// request with the other agent is made; its answer wins only with routing or a JSON body.
TEST(SubscriptionFetch, SecondRequest) {
  enum class Second { routing, json_body, plain, error_status, html };
  // Take the first case: "dmxlc3M=" is not JSON and comes without routing, so a second request is
  // made; its answer carries profile-routing "r2" and replaces the whole record, body "second"
  // included. With an agent of the user's own, " my", the same plain answer is final after one
  // request.
  const struct {
    const char* name;
    std::optional<std::string> agent;
    http::HeaderList first_headers;
    std::string first_body;
    Second second;
    std::size_t requests;
    std::string want_body;
    std::optional<std::string> want_routing;
  } cases[] = {
      {"plain then routing", std::nullopt, {}, "dmxlc3M=", Second::routing, 2, "second", "r2"},
      {"plain then json", std::nullopt, {}, "dmxlc3M=", Second::json_body, 2, "[1]", std::nullopt},
      {"plain then plain: first kept",
       std::nullopt,
       {},
       "dmxlc3M=",
       Second::plain,
       2,
       "dmxlc3M=",
       std::nullopt},
      {"empty then error: first kept",
       std::nullopt,
       {},
       "",
       Second::error_status,
       2,
       "",
       std::nullopt},
      {"plain then html: first kept", std::nullopt, {}, "a", Second::html, 2, "a", std::nullopt},
      {"first has routing", std::nullopt, {{"routing", "r1"}}, "a", Second::routing, 1, "a", "r1"},
      {"first is json",
       std::nullopt,
       {},
       "  {\"a\":1}",
       Second::routing,
       1,
       "  {\"a\":1}",
       std::nullopt},
      {"blank agent is the default", "   ", {}, "a", Second::routing, 2, "second", "r2"},
      {"own agent: never", " my", {}, "a", Second::routing, 1, "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const RecordedRequest& req) {
      // The agent alone tells the requests apart, so a request with the user's own agent gets the
      // first answer as well.
      if (req.header("user-agent") != std::string(kSecondAgent)) {
        return body(c.first_body, c.first_headers);
      }
      switch (c.second) {
        case Second::routing:
          return body("second", {{"profile-routing", "r2"}});
        case Second::json_body:
          return body("[1]");
        case Second::plain:
          return body("other");
        case Second::html:
          // The routing header would be enough for this answer to win, so the case shows that an
          // HTML body rules the second answer out all the same.
          return body("<html>", {{"routing", "r"}});
        case Second::error_status: {
          // A failing second request must not fail the fetch: the first answer is returned even
          // though its body is empty.
          ScriptedResponse r = body("");
          r.status = 500;
          r.reason = "Internal Server Error";
          return r;
        }
      }
      // Every enumerator returns inside the switch; this line only keeps the lambda from running
      // off its end.
      return body("");
    });
    auto data = read(fetch(server.url(), c.agent));
    EXPECT_EQ(server.request_count(), c.requests);
    EXPECT_EQ(data.body, c.want_body);
    EXPECT_EQ(data.routing, c.want_routing);
    const auto reqs = server.requests();
    // On the wire: a given agent is sent with its blanks.
    const std::string agent = c.agent && c.agent != "   " ? *c.agent : std::string(kDefaultAgent);
    // Searched in the raw head, where the leading blank of " my" shows as a second space after the
    // colon. An agent of blanks only is expected as the default agent instead.
    EXPECT_NE(reqs.at(0).raw_head.find("\r\nUser-Agent: " + agent + "\r\n"), std::string::npos);
    if (reqs.size() == 2) {
      EXPECT_EQ(reqs[1].header("user-agent"), std::string(kSecondAgent));
      EXPECT_EQ(reqs[1].header("x-hwid"), kFakeIoregUuid);
    }
  }
}

// A subscription or portal answer past its limit fails with a clear text, not with the memory.
TEST(NetworkBodies, OverTheirLimitsFail) {
  TestServer server([](const RecordedRequest& req) {
    ScriptedResponse r;
    // The path gives the size of the body, so "/5" is answered with five bytes. A path that is not
    // a number would make stoul throw.
    r.body = std::string(std::stoul(req.target.substr(1)), 'v');
    return r;
  });
  const auto path = [&](std::size_t size) { return server.url("/" + std::to_string(size)); };
  // Reduces the relay's answer to its body or error, so that it has the same result type as
  // fetch() and both fit the table's run function.
  const auto portal = [&](std::size_t size) {
    auto r =
        cabinet_request({path(size), "GET", std::nullopt, std::nullopt}, testing::test_client());
    return r ? std::expected<std::string, std::string>(r->body)
             : std::expected<std::string, std::string>(std::unexpected(r.error()));
  };
  struct Case {
    const char* what;
    std::function<std::expected<std::string, std::string>()> run;
    std::optional<std::string> error;
  };
  // One byte past either limit fails, and exactly the limit is still accepted for the portal. The
  // fetch puts "Failed to read response: " before the reason, while the relay hands on the bare
  // reason.
  const std::vector<Case> cases = {
      {"subscription past 32 MB", [&] { return fetch(path(kSubscriptionMaxBytes + 1)); },
       "Failed to read response: response body larger than 32 MB"},
      {"portal answer past 8 MB", [&] { return portal(kCabinetMaxBytes + 1); },
       "response body larger than 8 MB"},
      {"portal answer of 8 MB", [&] { return portal(kCabinetMaxBytes); }, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = c.run();
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    } else {
      // The error is read only if the check fails, since the streamed text is not evaluated on
      // success; reading it from a successful result would be undefined.
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
    }
  }
}

TEST(SubscriptionFetch, ErrorTexts) {
  TestServer server([](const RecordedRequest& req) {
    ScriptedResponse r;
    if (req.target == "/404") {
      r.status = 404;
      // The expected error still says "Not Found": its wording follows the status number, not the
      // reason the server sent.
      r.reason = "Nope";
      r.body = "<html>not found</html>";
    } else if (req.target == "/html") {
      r.body = "\n<!DOCTYPE HTML><p>challenge";
    } else if (req.target == "/html-in-json") {
      // Valid JSON, yet refused: the HTML mark counts inside the body too, not only at its start,
      // and in capitals.
      r.body = R"({"note":"<HTML"})";
    } else if (req.target == "/cut") {
      r.body = "vless://";
      r.truncate_body = true;
    } else if (req.target == "/503") {
      r.status = 503;
    }
    return r;
  });
  const std::string html_text =
      "Server returned an HTML page instead of the subscription config. This usually happens when "
      "the firewall blocks the request or requires a browser challenge.";
  // Has to live until the end of the test, because the refused address is fetched once in the loop
  // and once more after it.
  const testing::RefusingTcpPort dead_port;
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(dead_port.port()) + "/s";
  const struct {
    std::string url;
    std::string want;  // exact text, or prefix when ending in "*"
  } cases[] = {
      {server.url("/404"), "Server returned error: 404 Not Found"},
      {server.url("/503"), "Server returned error: 503 Service Unavailable"},
      {server.url("/html"), html_text},
      {server.url("/html-in-json"), html_text},
      {server.url("/cut"), "Failed to read response: *"},
      {refused_url, "Request failed after send: *"},
      {"not a url", "Request failed after send: *"},
  };
  // Each address is fetched once. Five of them reach the server, and the count after the loop
  // shows that neither an error, an HTML page nor a cut body is followed by a second request; the
  // refused port and the malformed address never get that far.
  for (const auto& c : cases) {
    auto result = fetch(c.url);
    ASSERT_FALSE(result.has_value()) << c.url;
    if (c.want.ends_with('*')) {
      EXPECT_TRUE(result.error().starts_with(c.want.substr(0, c.want.size() - 1)))
          << result.error();
    } else {
      EXPECT_EQ(result.error(), c.want);
    }
  }
  // The error status's body is not read and no second request follows it.
  EXPECT_EQ(server.request_count(), 5u);
  // A 404 that promises more body than it sends: read, its body would fail the fetch instead.
  TestServer cut_error([](const auto&) {
    ScriptedResponse r = body("gone");
    r.status = 404;
    r.reason = "Not Found";
    r.truncate_body = true;
    return r;
  });
  auto error_status = fetch(cut_error.url());
  ASSERT_FALSE(error_status.has_value());
  EXPECT_EQ(error_status.error(), "Server returned error: 404 Not Found");
  // The loop compared only the start of this error; here its end must name the address that was
  // asked for.
  auto refused = fetch(refused_url);
  EXPECT_TRUE(refused.error().ends_with(" (URL: " + refused_url + ")")) << refused.error();
}

// The whole request within 30 s; redirects followed ten in a row, an eleventh fails the attempt.
TEST(SubscriptionFetch, TimeLimitAndRedirectCount) {
  // The limits are read from the configuration, so no request has to run for 30 seconds; the
  // redirect limit is also tried on the wire below.
  const http::ClientConfig config = subscription_client_config("agent", testing::test_client());
  EXPECT_EQ(config.timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(config.max_redirects, 10);

  // "/hops/N" sends the client on to "/hops/N-1"; "/hops/0" answers.
  TestServer server([](const RecordedRequest& req) {
    const int left = std::stoi(req.target.substr(std::string("/hops/").size()));
    // The body starts like JSON, so the fetch ends here instead of walking the whole chain again
    // with the second agent.
    if (left == 0) return body("[1]");
    ScriptedResponse r;
    r.status = 302;
    r.reason = "Found";
    r.headers = {{"Location", "/hops/" + std::to_string(left - 1)}};
    return r;
  });
  // From "/hops/10" down to "/hops/0" the client follows ten redirects in eleven requests, which
  // is just allowed; "/hops/11" needs one more redirect and fails.
  const struct {
    int hops;
    bool answers;
  } cases[] = {{1, true}, {10, true}, {11, false}};
  for (const auto& c : cases) {
    const std::string url = server.url("/hops/" + std::to_string(c.hops));
    auto result = fetch(url);
    if (c.answers) {
      EXPECT_EQ(read(result).body, "[1]") << c.hops;
    } else {
      ASSERT_FALSE(result.has_value()) << c.hops;
      EXPECT_TRUE(result.error().starts_with("Request failed after send: ")) << result.error();
      // The address in the error is the one the caller gave, "/hops/11", not the hop at which the
      // client gave up.
      EXPECT_TRUE(result.error().ends_with(" (URL: " + url + ")")) << result.error();
    }
  }
}

TEST(SubscriptionFetch, ControlCharactersAreRefusedWithNoRequest) {
  TestServer server([](const auto&) { return body("{}"); });
  // An identity file holding a line break inside the identifier.
  DeviceEnv device = fake_device();
  fs::create_directories(*device.data_dir);
  // Written straight to the file the identifier is read from. Sent as it stands, the text after
  // the line break would reach the server as a header of its own, so the fetch has to fail while
  // the request is being built.
  testing::write_file(*device.data_dir / "device_hwid", "abc\r\nx-evil: 1");
  auto result =
      fetch_subscription_native({server.url(), true, std::nullopt}, device, testing::test_client());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Request failed after send: invalid value of header `x-hwid`: control characters are "
            "not allowed (URL: " +
                server.url() + ")");
  // The agent belongs to the client and not to the single request, so it is refused while the
  // client is built and the error has a different middle part.
  auto agent = fetch(server.url(), "Agent\nx-evil: 1");
  ASSERT_FALSE(agent.has_value());
  EXPECT_EQ(agent.error(),
            "Request failed after send: Failed to build client: invalid user agent: control "
            "characters are not allowed (URL: " +
                server.url() + ")");
  EXPECT_EQ(server.request_count(), 0u);
}

// The charset label read as the web reads it, not as a converter library would.
TEST(SubscriptionFetch, CharsetLabelsAsTheWebReadsThem) {
  // The web's encoding rules read both iso-8859-1 and ASCII as windows-1252, which makes byte 0x80
  // a euro sign and 0x93 an opening quote. The label iso-2022-kr maps to the replacement encoding,
  // so the whole body "abc" becomes a single U+FFFD.
  const struct {
    const char* content_type;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"text/plain; charset=iso-8859-1", "\x80\xe9", "€é"},
      {"text/plain; charset=\"ASCII\"", "\x93vless\x94", "“vless”"},
      {"text/plain; charset=cp1125", "\xd0\x94", "Д"},  // unknown to the web: UTF-8
      {"text/plain; charset=iso-2022-kr", "abc", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    TestServer server(
        [&c](const auto&) {
          return body(c.bytes, {{"Content-Type", c.content_type}});
        },
        true);
    auto data = read(fetch(server.url()));
    EXPECT_EQ(data.body, c.want) << c.content_type;
  }
}

TEST(SubscriptionFetch, CharsetsAndTls) {
  TestServer server(
      [](const auto&) {
        // Six windows-1251 bytes that must arrive in the record as the UTF-8 text "Привет". The
        // routing header makes this answer final, so the fetch sends one request.
        return body(
            "\xcf\xf0\xe8\xe2\xe5\xf2",
            {{"Content-Type", "text/plain; charset=windows-1251"}, {"profile-routing", "r"}});
      },
      true);
  auto data = read(fetch(server.url()));
  EXPECT_EQ(data.body, "Привет");
  EXPECT_EQ(data.routing, "r");

  // Without the test CA the certificate does not verify; nothing is retried.
  auto untrusted =
      fetch_subscription_native({server.url(), false, std::nullopt}, fake_device(),
                                http::ClientContext{testing::env_of({}), std::nullopt});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().starts_with("Request failed after send: ")) << untrusted.error();
  EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
  // The one request is that of the first fetch: the second fails on the certificate, before any
  // request is sent over the connection.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(SubscriptionFetch, OverHttp2FromNghttpd) {
  const fs::path htdocs = testing::make_temp_dir("bm-htdocs");
  // Starts with a bracket and so counts as JSON, which makes the first answer final without a
  // routing header.
  testing::write_file(htdocs / "sub", "[{\"outbounds\":[]}]");
  testing::Nghttpd server(htdocs);
  // Fatal on purpose: without a running server the fetches below would fail with connection errors
  // that hide the cause.
  ASSERT_TRUE(server.ready());
  auto data = read(fetch(server.url("/sub")));
  EXPECT_EQ(data.body, "[{\"outbounds\":[]}]");
  auto missing = fetch(server.url("/none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Server returned error: 404 Not Found");
}

}  // namespace
}  // namespace brindlemar_lib::network
