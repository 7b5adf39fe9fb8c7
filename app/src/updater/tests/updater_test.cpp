// The updater against a loopback HTTPS feed, with throwaway key pairs made by Debian's minisign.

#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "brindlemar/base64.h"
#include "registry/runtime.h"
#include "sys/tool_runner.h"
#include "testing/http_server.h"
#include "updater/minisign.h"
#include "updater/updater_plugin.h"

namespace brindlemar_lib::updater {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::read_file;
using testing::redirect_to;
using testing::ScriptedResponse;
using testing::TestServer;
using testing::write_file;

// Returns void because ASSERT_TRUE needs that; a failure ends only this helper, and the calling
// test goes on with a recorded fatal failure.
void minisign(const std::vector<std::string>& args) {
  auto out = sys::run_tool("/usr/bin/minisign", args);
  ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error());
}

// A throwaway key pair: the public key as the configuration carries it, and the secret key file.
struct KeyPair {
  std::string pubkey;
  fs::path secret;
};

KeyPair make_keys(const fs::path& dir, const std::string& name) {
  KeyPair k;
  k.secret = dir / (name + ".key");
  const fs::path pub = dir / (name + ".pub");
  // -W makes a key without a password, so that neither this run nor a later signing run stops to
  // ask for one.
  minisign({"-G", "-W", "-f", "-p", pub.string(), "-s", k.secret.string()});
  // The whole text of the .pub file is encoded, comment line included, not just its key line.
  k.pubkey = brindlemar::base64_encode(read_file(pub));
  return k;
}

// The .minisig text of `data` signed with `key`, vouching for `trusted_comment`.
std::string sign(const fs::path& dir, const KeyPair& key, const std::string& data,
                 const std::string& trusted_comment = "brindlemar 3.0.6") {
  // Each call overwrites package.bin and package.minisig in `dir`; earlier signatures survive
  // because callers hold the text, not the file.
  const fs::path file = dir / "package.bin";
  write_file(file, data);
  minisign({"-S", "-s", key.secret.string(), "-m", file.string(), "-x",
            (dir / "package.minisig").string(), "-t", trusted_comment});
  return read_file(dir / "package.minisig");
}

// The address of a plain-http server by a spelling of loopback that does not pass for the
// machine itself: what an outside http address would get.
std::string plain_url(const TestServer& server, const std::string& path) {
  return "http://[::ffff:127.0.0.1]:" + std::to_string(server.port()) + path;
}

// A temporary install with its key pair, signed package and servers. Members are initialized in
// the order written, so `dir`, `key` and `package` must stay ahead of `signature`, which is made
// from them. The handlers capture `this` and read the members at each request, so a test can
// change what is served after construction.
struct Fixture {
  fs::path dir = make_temp_dir("bm-updater");
  KeyPair key = make_keys(dir, "release");
  // 200011 bytes in all, far above the 1000-byte limit that one refusal case sets.
  std::string package = std::string(200000, 'N') + "new program";
  std::string signature = sign(dir, key, package);
  std::string feed_version = "3.0.6";
  std::optional<std::string> served_package;  // none: the signed package
  std::optional<std::string> package_url;     // none: the https file server's
  std::optional<std::string> package_moved;   // the file server redirects there
  std::function<void()> before_package = [] {};
  // The feed and the files on servers of their own: a check can run while a download is held.
  TestServer server{[this](const testing::RecordedRequest& r) {
                      ScriptedResponse s;
                      // `plain` is declared further down, which works because the handler runs
                      // only on a request, after the fixture is complete.
                      if (r.target == "/updates/moved") return redirect_to(plain_url(plain, "/"));
                      if (r.target == "/updates/none") {
                        s.status = 204;
                        s.reason = "No Content";
                        return s;
                      }
                      if (r.target == "/updates/latest.json") {
                        s.headers = {{"Content-Type", "application/json"}};
                        s.body = feed();
                      } else {
                        s.status = 404;
                        s.reason = "Not Found";
                      }
                      return s;
                    },
                    true};
  TestServer files{[this](const testing::RecordedRequest& r) {
                     ScriptedResponse s;
                     // Tested ahead of the normal answer, so a redirected request never reaches
                     // before_package.
                     if (r.target == "/files/brindlemar" && package_moved) {
                       return redirect_to(*package_moved);
                     }
                     if (r.target == "/files/brindlemar") {
                       // Runs on the server's side before the body is handed over; a test that
                       // blocks in it holds the download open.
                       before_package();
                       // The feed keeps the signature of `package`, so setting served_package
                       // alone makes the two disagree.
                       s.body = served_package.value_or(package);
                     } else {
                       s.status = 404;
                       s.reason = "Not Found";
                     }
                     return s;
                   },
                   true};
  // Plain http, the feed at / and the package at /files/brindlemar.
  TestServer plain{[this](const testing::RecordedRequest& r) {
    ScriptedResponse s;
    s.body = r.target == "/" ? feed() : package;
    return s;
  }};
  fs::path target = dir / "installed" / "brindlemar";

  // The target gets a folder of its own, away from the keys and signing files in `dir`, so that a
  // test can count what an install leaves beside it.
  Fixture() {
    fs::create_directories(target.parent_path());
    write_file(target, "old program");
  }

  // Built afresh for each request, so changes to the version, address or signature show up at the
  // next check. The signature travels as base64 of the entire .minisig text.
  std::string feed() const {
    return Json{{"version", feed_version},
                {"notes", "Faster start"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", package_url.value_or(files.url("/files/brindlemar"))},
                    {"signature", brindlemar::base64_encode(signature)}}}}}}
        .dump();
  }

  // A snapshot: the options copy the key and paths as they are now. With 3.0.5 running and 3.0.6
  // in the feed, an unchanged fixture always has an offer, and `platform` must match the key in
  // the feed's "platforms".
  UpdaterOptions options() const {
    UpdaterOptions o;
    o.endpoints = {server.url("/updates/latest.json")};
    o.pubkey = key.pubkey;
    o.current_version = "3.0.5";
    o.platform = "linux-x86_64";
    o.target = target;
    o.http = testing::test_client();
    return o;
  }
};

TEST(UpdateCheck, OffersOnlyANewerVersion) {
  struct Case {
    std::string feed_version;
    bool offered;
  };
  // The running version is 3.0.5. "3.0.5+build.7" ties with it because build metadata does not
  // count, and "3.0.5-rc.1" ranks below it, while "3.0.6-rc.1" is already ahead on the patch
  // number.
  for (const auto& c : std::vector<Case>{{"3.0.6", true},
                                         {"3.1.0-beta.1", true},
                                         {"3.0.5", false},
                                         {"3.0.5+build.7", false},
                                         {"3.0.4", false},
                                         {"3.0.6-rc.1", true},
                                         {"3.0.5-rc.1", false}}) {
    Fixture f;
    f.feed_version = c.feed_version;
    auto result = check_for_update(f.options());
    ASSERT_TRUE(result) << c.feed_version << ": " << result.error();
    ASSERT_EQ(result->has_value(), c.offered) << c.feed_version;
    if (c.offered) {
      EXPECT_EQ((*result)->version, c.feed_version);
      EXPECT_EQ((*result)->current_version, "3.0.5");
      EXPECT_EQ((*result)->body, "Faster start");
      EXPECT_EQ((*result)->date, "2026-12-01T10:00:00Z");
      // The feed carries the signature in base64, so equality with the .minisig text shows that
      // the offer holds it decoded.
      EXPECT_EQ((*result)->signature, f.signature);
    }
  }
}

TEST(UpdateCheck, RefusesAFeedOverItsLimitAndBrokenFeeds) {
  Fixture f;
  auto small = f.options();
  // The encoded signature alone is longer than 64 bytes, so this feed cannot fit.
  small.max_feed_bytes = 64;
  auto over = check_for_update(small);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().find("larger than"), std::string::npos) << over.error();

  // The fixture's own limit applies again here, so the version text is the only thing wrong with
  // this feed.
  f.feed_version = "three";
  auto bad = check_for_update(f.options());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the update feed has no valid version");

  auto ftp = f.options();
  ftp.endpoints = {"ftp://127.0.0.1/updates/latest.json"};
  EXPECT_FALSE(check_for_update(ftp));
}

// A feed answering 204 has no update: no offer, and the endpoints after it are not asked.
TEST(UpdateCheck, NoContentIsNoOffer) {
  Fixture f;
  auto options = f.options();
  options.endpoints = {f.server.url("/updates/none"), f.server.url("/updates/latest.json")};
  auto result = check_for_update(options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->has_value());
  // Both endpoints are on this server, so a count of 1 proves that the second, which would have
  // offered 3.0.6, was not requested.
  EXPECT_EQ(f.server.request_count(), 1u);
}

TEST(UpdateInstall, StartedCarriesADecimalContentLengthOnly) {
  const struct {
    std::optional<std::string> length;
    Json data;
  } cases[] = {
      {"12", Json{{"contentLength", 12}}},
      {"0", Json{{"contentLength", 0}}},
      {"12abc", Json::object()},
      {"abc", Json::object()},
      {"-12", Json::object()},
      {"", Json::object()},
      {std::nullopt, Json::object()},
  };
  for (const auto& c : cases) {
    http::HttpResponse head;
    head.status = 200;
    // The nullopt case leaves the header out entirely, which differs from the "" case, where it is
    // present but empty.
    if (c.length) head.headers = {{"Content-Length", *c.length}};
    // A length that is not purely decimal drops the field rather than sending 0: "12abc" gives an
    // empty data object, while "0" still gives contentLength 0. The parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(started_event(head), (Json{{"event", "Started"}, {"data", c.data}}))
        << c.length.value_or("(none)");
  }
}

// The feed is read over https only, redirects included; plain http reaches the machine itself
// alone (what the tests' servers use).
TEST(UpdateCheck, ReadsTheFeedOverHttpsOnly) {
  Fixture f;
  struct Case {
    std::string endpoint;
    std::string error;  // "": the feed is read
  };
  // The two refusals read differently. An endpoint that is itself plain http is refused by its
  // address alone, while a redirect is refused during the fetch and so carries the fetch error's
  // prefix.
  const std::vector<Case> cases = {
      {f.server.url("/updates/latest.json"), ""},
      {f.plain.url("/"), ""},
      {plain_url(f.plain, "/"), "the update address " + plain_url(f.plain, "/") + " is not https"},
      {f.server.url("/updates/moved"), "the update feed could not be fetched: the update address " +
                                           plain_url(f.plain, "/") + " is not https"},
  };
  for (const auto& c : cases) {
    auto options = f.options();
    options.endpoints = {c.endpoint};
    auto result = check_for_update(options);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.endpoint << ": " << result.error();
      // A successful result alone could also mean "no update"; the offer shows that the feed's
      // content was really read.
      EXPECT_TRUE(result->has_value()) << c.endpoint;
    } else {
      ASSERT_FALSE(result) << c.endpoint;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

struct Install {
  std::expected<void, std::string> result;
  std::vector<Json> events;
};

// The check uses the fixture's unspoiled options and only the install uses `options`. A case that
// changes the key, a limit or the running version therefore still gets an offer, and its refusal
// must come from download_and_install.
Install install(const Fixture& f, const UpdaterOptions& options) {
  auto offer = check_for_update(f.options());
  EXPECT_TRUE(offer && *offer);
  Install out;
  out.result =
      download_and_install(options, **offer, [&](const Json& e) { out.events.push_back(e); });
  return out;
}

TEST(UpdateInstall, ReplacesTheTargetWithAVerifiedPackageAndReportsProgress) {
  Fixture f;
  auto done = install(f, f.options());
  ASSERT_TRUE(done.result) << done.result.error();
  EXPECT_EQ(read_file(f.target), f.package);

  // Started, at least one Progress and Finished.
  ASSERT_GE(done.events.size(), 3u);
  EXPECT_EQ(done.events.front(),
            (Json{{"event", "Started"}, {"data", {{"contentLength", f.package.size()}}}}));
  EXPECT_EQ(done.events.back(), (Json{{"event", "Finished"}}));
  std::size_t received = 0;
  // Skips the first and last events, so everything between them must be Progress. The chunk
  // lengths are sizes of single pieces, not running totals, and must add up to 200011.
  for (std::size_t i = 1; i + 1 < done.events.size(); ++i) {
    ASSERT_EQ(done.events[i]["event"], "Progress");
    received += done.events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, f.package.size());
}

// The installed program's permissions stay what they were (a shared install stays startable by
// every account); the owner can always run it, and no set-id bit is carried over.
TEST(UpdateInstall, KeepsTheInstalledProgramsMode) {
  const struct {
    mode_t before, after;
  } cases[] = {{0755, 0755}, {0700, 0700}, {0750, 0750}, {0644, 0744}, {04755, 0755}};
  for (const auto& c : cases) {
    // The trace prints the mode in decimal, so 0755 shows up as 493.
    SCOPED_TRACE(c.before);
    Fixture f;
    ASSERT_EQ(chmod(f.target.c_str(), c.before), 0);
    auto done = install(f, f.options());
    ASSERT_TRUE(done.result) << done.result.error();
    EXPECT_EQ(read_file(f.target), f.package);
    struct stat st {};
    ASSERT_EQ(stat(f.target.c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so a surviving 04000
    // would fail the 04755 case.
    EXPECT_EQ(st.st_mode & 07777, c.after);
  }
}

// Each case spoils one thing and names the text the error must contain, so a refusal for some
// other reason fails the test. The target's content and its folder are checked after every
// refusal.
TEST(UpdateInstall, RefusesWhatDoesNotVerifyAndLeavesTheTargetUntouched) {
  struct Case {
    std::string name;
    std::function<void(Fixture&, UpdaterOptions&)> spoil;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tampered file",
       [](Fixture& f, UpdaterOptions&) {
         // One byte changes and the length stays the same, so only the signature check can notice
         // it.
         f.served_package = f.package;
         (*f.served_package)[10] = 'X';
       },
       "the update signature does not verify"},
      {"wrong key",
       [](Fixture& f, UpdaterOptions& o) { o.pubkey = make_keys(f.dir, "other").pubkey; },
       "the update was signed with a different key"},
      {"signed by another key with the same id",
       [](Fixture& f, UpdaterOptions&) {
         // The other key's signature, relabelled with the trusted key's id.
         const KeyPair other = make_keys(f.dir, "forger");
         // Signing again overwrites the fixture's package.minisig on disk, but f.signature already
         // holds the first text.
         std::string forged = sign(f.dir, other, f.package);
         // Gives the offset at which line `n` starts, counting from 0: lines(s, 1) is just past
         // the first newline.
         auto lines = [](const std::string& s, int n) {
           std::size_t pos = 0;
           for (int i = 0; i < n; ++i) pos = s.find('\n', pos) + 1;
           return pos;
         };
         const std::size_t l1 = lines(forged, 1), l2 = lines(forged, 2);
         // The second line without its newline, decoded so that the key id inside it can be
         // changed.
         auto sig = *brindlemar::base64_decode(forged.substr(l1, l2 - l1 - 1));
         const std::string trusted_line = f.signature.substr(lines(f.signature, 1));
         auto trusted = *brindlemar::base64_decode(trusted_line.substr(0, trusted_line.find('\n')));
         // Bytes 2 to 9 are the key id, after the 2-byte algorithm mark. Without this step the id
         // comparison would refuse the package first, and the Ed25519 check would not be reached.
         sig.replace(2, 8, trusted.substr(2, 8));
         f.signature =
             forged.substr(0, l1) + brindlemar::base64_encode(sig) + "\n" + forged.substr(l2);
       },
       "the update signature does not verify"},
      {"tampered trusted comment",
       [](Fixture& f, UpdaterOptions&) {
         // Searching for the version as well keeps the match off the first line, where "untrusted
         // comment:" also contains "trusted comment:".
         const auto at = f.signature.find("trusted comment: brindlemar 3.0.6");
         // 33 is the length of the text being replaced: 17 characters of prefix and 16 of
         // "brindlemar 3.0.6".
         f.signature.replace(at, 33, "trusted comment: brindlemar 9.9.9");
       },
       "the update signature's trusted comment does not verify"},
      {"package over its limit", [](Fixture&, UpdaterOptions& o) { o.max_package_bytes = 1000; },
       "larger than"},
      {"older signed package under a newer feed version",
       [](Fixture& f, UpdaterOptions&) {
         // Signed with the right key, so both signatures verify and only the comparison of the
         // signed version with the offered one can refuse it.
         f.signature = sign(f.dir, f.key, f.package, "brindlemar 3.0.4");
       },
       "the update is signed as version 3.0.4, not the offered 3.0.6"},
      {"trusted comment with another newer version",
       [](Fixture& f, UpdaterOptions&) {
         // The signed version must equal the offered one; being newer than the running program is
         // not enough.
         f.signature = sign(f.dir, f.key, f.package, "brindlemar 3.0.7");
       },
       "the update is signed as version 3.0.7, not the offered 3.0.6"},
      {"trusted comment without a version",
       [](Fixture& f, UpdaterOptions&) {
         f.signature = sign(f.dir, f.key, f.package, "timestamp:1765000000\tfile:brindlemar");
       },
       "the update signature names no version"},
      {"signed and offered version not newer than the running one",
       [](Fixture&, UpdaterOptions& o) { o.current_version = "3.0.6"; },
       "the update's version 3.0.6 is not newer than the running 3.0.6"},
      {"plain-http package address",
       [](Fixture& f, UpdaterOptions&) { f.package_url = plain_url(f.plain, "/files/brindlemar"); },
       "is not https"},
      {"package redirected to plain http",
       [](Fixture& f, UpdaterOptions&) {
         // The expected text below stops before the port, which differs from run to run.
         f.package_moved = plain_url(f.plain, "/files/brindlemar");
       },
       "the update download failed: the update address http://[::ffff:127.0.0.1]:"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto options = f.options();
    // Runs before install() makes its check, so changes to the fixture are already in the feed
    // that the check reads.
    c.spoil(f, options);
    auto done = install(f, options);
    ASSERT_FALSE(done.result) << c.name;
    EXPECT_NE(done.result.error().find(c.error), std::string::npos)
        << c.name << ": " << done.result.error();
    EXPECT_EQ(read_file(f.target), "old program") << c.name;
    // Nothing of the download is left beside the target.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(f.target.parent_path()), fs::directory_iterator()), 1)
        << c.name;
  }
}

// Holds the first download open at the file server, then checks again and tries a second install
// while the first is provably still running.
TEST(UpdaterPlugin, ASecondInstallDuringADownloadIsRefused) {
  Fixture f;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> downloading;
  f.before_package = [&] {
    // A promise can be set only once, so a second request for the package would throw here instead
    // of passing unnoticed.
    downloading.set_value();
    released.wait();
  };
  auto runtime = std::make_shared<Runtime>();
  PluginHandler plugin = make_updater_plugin(f.options(), runtime);

  std::promise<Json> checked;
  // An error is passed on as a JSON string, so the is_object test below tells it from an offer and
  // prints its text.
  plugin(PluginCall{"check", Json::object(),
                    Responder([&](Answer a) { checked.set_value(a ? *a : Json(a.error())); })});
  const Json offer = checked.get_future().get();
  ASSERT_TRUE(offer.is_object()) << offer;
  EXPECT_EQ(offer["version"], "3.0.6");
  EXPECT_EQ(offer["currentVersion"], "3.0.5");
  EXPECT_EQ(offer["body"], "Faster start");
  EXPECT_EQ(offer["rawJson"]["version"], "3.0.6");

  // Guards `records` against concurrent callbacks; the test itself reads them only after
  // runtime->stop().
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, Json>> records;
  PageCallback to_page = [&](std::uint64_t id, std::string record) {
    std::lock_guard lock(mutex);
    records.emplace_back(id, Json::parse(record));
  };
  const Json args = {{"rid", offer["rid"]}, {"onEvent", "__CHANNEL__:41"}};
  std::promise<Answer> first;
  plugin(PluginCall{"download_and_install", args,
                    Responder([&](Answer a) { first.set_value(std::move(a)); }), to_page});
  // Returns once the package request has reached the server, so the first install is under way
  // before anything else is tried.
  downloading.get_future().wait();

  // A check while the download runs, then a second install of what it found.
  std::promise<Json> rechecked;
  plugin(PluginCall{"check", Json::object(),
                    Responder([&](Answer a) { rechecked.set_value(a ? *a : Json(a.error())); })});
  const Json again = rechecked.get_future().get();
  ASSERT_TRUE(again.is_object()) << again;
  // Uses the new offer's own resource number, so the refusal must come from the running install
  // and not from an unknown resource. Channel 42 would show up in `records` if this call sent
  // anything.
  std::promise<Answer> second;
  plugin(PluginCall{"download_and_install",
                    {{"rid", again["rid"]}, {"onEvent", "__CHANNEL__:42"}},
                    Responder([&](Answer a) { second.set_value(std::move(a)); }),
                    to_page});
  // Waits while the first download is still held: the refusal has to arrive without the first
  // install ending.
  const Answer refused = second.get_future().get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "an update is already being installed");

  release.set_value();
  const Answer installed = first.get_future().get();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(f.target), f.package);
  runtime->stop();

  // Every record went to the first channel, numbered from 0, the end record last.
  ASSERT_GE(records.size(), 4u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].first, 41u);
    EXPECT_EQ(records[i].second["index"], i);
  }
  EXPECT_EQ(records.front().second["message"]["event"], "Started");
  // The end record takes the last place, so Finished is the one before it. With Started and at
  // least one Progress, that makes the minimum of 4 records.
  EXPECT_EQ(records[records.size() - 2].second["message"]["event"], "Finished");
  EXPECT_EQ(records.back().second, (Json{{"end", true}, {"index", records.size() - 1}}));
}

TEST(UpdaterPlugin, RefusesAnUnknownResourceOrAMissingChannel) {
  Fixture f;
  auto runtime = std::make_shared<Runtime>();
  PluginHandler plugin = make_updater_plugin(f.options(), runtime);
  std::promise<Json> checked;
  plugin(PluginCall{"check", Json::object(),
                    Responder([&](Answer a) { checked.set_value(a ? *a : Json(a.error())); })});
  // A real resource number, needed so that the later cases get past the resource check and fail on
  // the channel alone.
  const Json rid = checked.get_future().get()["rid"];
  ASSERT_TRUE(rid.is_number_unsigned());
  struct Case {
    Json args;
    std::string error;
  };
  const std::string no_channel =
      "invalid args `onEvent` for command `download_and_install`: expected a channel";
  // The empty object lacks both arguments yet reports the resource, which fixes the order of the
  // two checks: `rid` first, then `onEvent`.
  for (const auto& c : std::vector<Case>{
           {{{"rid", 99}, {"onEvent", "__CHANNEL__:1"}}, "the update resource is unknown"},
           {Json::object(), "the update resource is unknown"},
           {{{"rid", rid}}, no_channel},
           {{{"rid", rid}, {"onEvent", "__CHANNEL__:x"}}, no_channel},
           {{{"rid", rid}, {"onEvent", 7}}, no_channel}}) {
    std::optional<Answer> answer;
    plugin(PluginCall{"download_and_install", c.args,
                      Responder([&](Answer a) { answer = std::move(a); })});
    // Read right after the call with no wait, so these refusals must be answered before the plugin
    // returns.
    ASSERT_TRUE(answer && !*answer) << c.args;
    EXPECT_EQ(answer->error(), c.error);
  }
  EXPECT_EQ(read_file(f.target), "old program");
  runtime->stop();
}

// Every offer a check finds is a resource the page holds until it closes it; a closed offer can no
// longer be installed, and closing it again is refused.
TEST(UpdaterPlugin, EveryOfferFoundIsHeldUntilThePageClosesIt) {
  Fixture f;
  auto runtime = std::make_shared<Runtime>();
  auto resources = std::make_shared<ResourceTable>();
  PluginHandler updater = make_updater_plugin(f.options(), runtime, resources);
  PluginHandler close = make_resources_plugin(resources);
  // Sends one command and blocks until its answer arrives. The handler's own return value says
  // whether it knows the command, apart from whether the command succeeded.
  const auto call = [](PluginHandler& plugin, const std::string& command, const Json& args) {
    std::promise<Answer> answered;
    EXPECT_TRUE(plugin(
        PluginCall{command, args, Responder([&](Answer a) { answered.set_value(std::move(a)); })}))
        << command;
    return answered.get_future().get();
  };
  std::vector<Json> rids;
  for (int check = 0; check < 3; ++check) {
    const Answer offer = call(updater, "check", Json::object());
    ASSERT_TRUE(offer && offer->is_object()) << (offer ? offer->dump() : offer.error());
    rids.push_back((*offer)["rid"]);
  }
  // The same version was offered three times, yet each check added an entry of its own instead of
  // reusing the earlier one.
  EXPECT_EQ(resources->size(), 3u);
  EXPECT_NE(rids[0], rids[1]);
  EXPECT_NE(rids[1], rids[2]);

  struct Case {
    const char* name;
    Json args;
    Answer answer;
  };
  // The order matters: the second row succeeds only as a refusal because the first has already
  // closed that offer. A successful close answers null.
  const Case cases[] = {
      {"the first offer", {{"rid", rids[0]}}, Json(nullptr)},
      {"the first offer again",
       {{"rid", rids[0]}},
       std::unexpected(std::string("the resource is unknown"))},
      {"a number never given",
       {{"rid", 99}},
       std::unexpected(std::string("the resource is unknown"))},
      {"the second offer", {{"rid", rids[1]}}, Json(nullptr)},
      {"the third offer", {{"rid", rids[2]}}, Json(nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(call(close, "close", c.args), c.answer) << c.name;
  EXPECT_EQ(resources->size(), 0u);

  // rids[2] was valid until the loop closed it, and it now gets the same error as a number that
  // was never given.
  const Answer install =
      call(updater, "download_and_install", {{"rid", rids[2]}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "the update resource is unknown");
  // The resources plugin does not know "open", which it reports by returning false.
  EXPECT_FALSE(close(PluginCall{"open", Json::object(), Responder([](Answer) {})}));
  EXPECT_EQ(read_file(f.target), "old program");
  runtime->stop();
}

}  // namespace
}  // namespace brindlemar_lib::updater
