/*
 * Checks how geo data files are chosen, downloaded and cached, against an HTTP server on the
 * loopback address instead of the network. LoopbackServer encodes the wanted behaviour in the path
 * and counts the requests, so a test can tell a fresh download from a cached file. GeoHarness
 * supplies an environment with its own data and resource folders and collects the log lines. Most
 * ensure_geo_assets tests join the two: they call it with server URLs, then compare the answered
 * folder, the file contents and the log. The download_geo_file tests work one level lower, on a
 * single target and its temporary file.
 */
#include "xray/geo.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "fake_sidecars.h"
#include "testing/loopback.h"

namespace brindlemar_lib::xray {
namespace {

using namespace testing;

// A loopback HTTP/1.1 server: GET /<n> answers n bytes of 'a'+n%26; /cut/<n> promises n bytes
// and closes after half of them; /pause/<n> sends half, then the rest once released; anything
// else 404. Counts requests per path.
class LoopbackServer {
 public:
  // The thread starts last because serve() reads fd_ at once. Starting it in the body also means
  // that mutex_, release_ and counts_, declared after thread_, are already constructed.
  LoopbackServer() {
    fd_ = brindlemar_lib::testing::listening_socket();
    port_ = brindlemar_lib::testing::port_of(fd_);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. release() lets paused answers finish, since serve() joins them before it
  // returns; shutdown() then makes the blocked accept() fail, which ends the loop. The descriptor
  // is closed only after the join, so its number can't be reused while the thread still accepts on
  // it.
  ~LoopbackServer() {
    release();
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // A path nobody asked for answers 0, because operator[] inserts a zero entry; that is also why
  // the method isn't const.
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  // The flag stays set, so a /pause request that arrives after the release runs straight through.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    release_.notify_all();
  }
  // The letter depends on the length, so files of nearby sizes differ in content too: 1024 % 26 is
  // 10, giving 'k', and 1025 gives 'l'.
  static std::string body(std::size_t n) { return std::string(n, static_cast<char>('a' + n % 26)); }

 private:
  // One thread per connection, so that a paused answer doesn't hold up the others. The loop ends
  // when accept() fails, and the joins keep the server's members alive until the last answer is
  // done.
  void serve() {
    std::vector<std::thread> workers;
    for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0;) {
      workers.emplace_back([this, client] { answer(client); });
    }
    for (auto& w : workers) w.join();
  }
  static void send_all(int client, std::string_view data) {
    while (!data.empty()) {
      // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection the
      // client has closed early, as it may for a body over its limit, into an error return instead
      // of a SIGPIPE that would end the test binary.
      const ssize_t n = send(client, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void answer(int client) {
    const std::string request = brindlemar_lib::testing::read_request_head(client);
    // For "GET /cut/5000 HTTP/1.1" start is 4 and the path runs to the next space. Without a
    // space, npos + 1 wraps to 0 and the whole text becomes the path.
    const auto start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard lock(mutex_);
      ++counts_[path];
    }
    // substr() throws when the position is past the end, so an empty path must start at 0 rather
    // than 1.
    std::string mode, number = path.substr(std::min<std::size_t>(1, path.size()));
    // "/cut/5000" gives mode "cut" and number "5000"; "/1024" has no second slash and keeps the
    // empty mode, which means a plain full answer.
    if (const auto slash = number.find('/'); slash != std::string::npos) {
      mode = number.substr(0, slash);
      number = number.substr(slash + 1);
    }
    const bool numeric =
        !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
    // "/missing" ends here because it isn't numeric. The check must come before std::stoul, which
    // throws on text without leading digits, and an exception leaving a worker thread would
    // terminate the process.
    if (!numeric || (mode != "" && mode != "cut" && mode != "pause")) {
      send_all(client,
               "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
      close(client);
      return;
    }
    const std::string b = body(std::stoul(number));
    // The full length is promised in every mode; this is what lets the client notice that a "cut"
    // body ended early.
    send_all(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b.size()) +
                         "\r\nConnection: close\r\n\r\n");
    const std::string_view half = std::string_view(b).substr(0, b.size() / 2);
    if (mode == "") {
      send_all(client, b);
    } else if (mode == "cut") {
      send_all(client, half);
    } else {
      send_all(client, half);
      std::unique_lock lock(mutex_);
      release_.wait(lock, [this] { return released_; });
      // Unlocked before sending, so that a slow client doesn't block requests() or the counting of
      // other connections.
      lock.unlock();
      send_all(client, std::string_view(b).substr(half.size()));
    }
    close(client);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Guards released_ and counts_, which the worker threads share with the test thread.
  std::mutex mutex_;
  std::condition_variable release_;
  bool released_ = false;
  std::map<std::string, int> counts_;
};

// Each lookup through env answers nothing, so variables set on the test machine can't reach the
// client by this hook.
http::ClientContext direct_client() {
  http::ClientContext client;
  client.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return client;
}

// The callbacks in env capture this, so a harness has to stay where it was built for as long as
// env is used.
struct GeoHarness {
  fs::path data = fresh_dir("geo-data");
  fs::path resources = fresh_dir("geo-res");
  std::mutex log_mutex;
  std::vector<std::string> log;
  GeoEnv env;

  explicit GeoHarness(bool shipped = true) {
    env.app_data_dir = [this]() -> std::expected<fs::path, std::string> { return data; };
    // "no-dev" is never created; it only shows up as the folder named in the error once
    // resource_dir is reset.
    env.geo = GeoLocations{resources, resources / "no-dev"};
    env.client = direct_client();
    // Locked because the concurrent test calls ensure_geo_assets from several threads with the
    // same env.
    env.log_line = [this](const std::string& line) {
      std::lock_guard lock(log_mutex);
      log.push_back(line);
    };
    if (shipped) {
      fs::create_directories(resources / "assets/geo");
      write_file(resources / "assets/geo/geoip.dat", "shipped geoip");
      write_file(resources / "assets/geo/geosite.dat", "shipped geosite");
    }
  }
  std::string shipped_dir() const { return (resources / "assets/geo").string(); }
  // The cache folder expected for a pair, built from the URLs as passed in, whether or not they
  // count.
  fs::path folder(std::optional<std::string> ip, std::optional<std::string> site) const {
    return data / "geo-cache" / geo_folder_name(ip, site);
  }
};

TEST(GeoFolderName, SipHashOneThreeVectors) {
  // Checked against Python's hash() of bytes with PYTHONHASHSEED=0.
  const std::vector<std::pair<std::string, std::uint64_t>> hashes = {
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefg", 0x6db12aae9070f506ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"abcdefghi", 0xf89b34a3d11eb6e5ULL},
  };
  // Lengths 1, 7, 8 and 9 lie around the 8-byte word in which SipHash takes its input; the 64-byte
  // text below fills eight whole words.
  for (const auto& [text, h] : hashes) EXPECT_EQ(siphash13_zero_key(text), h) << text;
  std::string bytes64;
  for (int i = 0; i < 64; ++i) bytes64.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash13_zero_key(bytes64), 0x75e05fd5bbc870c6ULL);

  using Opt = std::optional<std::string_view>;
  // The second and third rows share a name: an ftp URL doesn't count and must hash like an absent
  // one.
  const std::vector<std::tuple<Opt, Opt, std::string>> names = {
      {"https://example.com/geoip.dat", "https://example.com/geosite.dat", "7647bc92c63e26de"},
      {std::nullopt, "https://example.com/geosite.dat", "7992b4422fe4d140"},
      {"ftp://example.com/geoip.dat", "https://example.com/geosite.dat", "7992b4422fe4d140"},
      {"https://example.com/geoip.dat", std::nullopt, "235c7cbd6842ab9b"},
      {"http://127.0.0.1/x", "http://127.0.0.1/y", "9705d888366742b0"},
      {std::nullopt, std::nullopt, "74c7154a5366838e"},
  };
  for (const auto& [ip, site, name] : names) EXPECT_EQ(geo_folder_name(ip, site), name) << name;
}

// Only the first four characters decide, with case respected: "http" alone and "httpnot a url"
// count, while a leading space or a capital letter rules a text out.
TEST(GeoUrl, OnlyTextsBeginningWithLowercaseHttpCount) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://a", true},   {"https://a", true},  {"httpnot a url", true}, {"http", true},
      {"HTTPS://a", false}, {"Http://a", false},  {"ftp://a", false},      {"htt", false},
      {"", false},          {" http://a", false},
  };
  for (const auto& [url, counts] : cases) EXPECT_EQ(geo_url_counts(url), counts) << url;
}

TEST(EnsureGeoAssets, WithoutCountedUrlsAnswersTheShippedFolderOrFails) {
  GeoHarness with;
  EXPECT_EQ(ensure_geo_assets(with.env, "ftp://x/geoip.dat", std::nullopt), with.shipped_dir());
  EXPECT_EQ(ensure_geo_assets(with.env, "HTTPS://x", "").value(), with.shipped_dir());
  // With nothing to download, not even the cache folder may be created.
  EXPECT_FALSE(fs::exists(with.data / "geo-cache"));
  GeoHarness without(false);
  EXPECT_EQ(ensure_geo_assets(without.env, std::nullopt, std::nullopt).error(),
            "no geo assets: geoip.dat and geosite.dat not found in " +
                (without.resources / "assets/geo").string());
  without.env.geo.resource_dir.reset();
  EXPECT_EQ(ensure_geo_assets(without.env, std::nullopt, std::nullopt).error(),
            "no geo assets: geoip.dat and geosite.dat not found in " +
                (without.resources / "no-dev").string());
}

TEST(EnsureGeoAssets, SizeRuleAtTheBoundaries) {
  LoopbackServer server;
  GeoHarness h;
  const std::string ip = server.url("/1024"), site = server.url("/1025");
  const fs::path folder = h.folder(ip, site);
  // The second call meets the folder the first one filled, so the request counts below show which
  // file was taken from there and which was fetched again.
  for (int call = 0; call < 2; ++call) {
    auto r = ensure_geo_assets(h.env, ip, site);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, folder.string());
    EXPECT_EQ(read_file(folder / "geoip.dat"), LoopbackServer::body(1024));
    EXPECT_EQ(read_file(folder / "geosite.dat"), LoopbackServer::body(1025));
  }
  // 1024 bytes are stored but not counted as present; 1025 are.
  EXPECT_EQ(server.requests("/1024"), 2);
  EXPECT_EQ(server.requests("/1025"), 1);
  EXPECT_TRUE(h.log.empty());

  const std::string small = server.url("/1000");
  auto r = ensure_geo_assets(h.env, small, site);
  ASSERT_TRUE(r.has_value());
  // 1000 bytes are refused while 1024 were stored above; only the refused file is logged and
  // replaced by the shipped one.
  EXPECT_EQ(h.log, (std::vector<std::string>{"geo download " + small +
                                             " failed: too small (1000 bytes)"}));
  EXPECT_EQ(read_file(fs::path(*r) / "geoip.dat"), "shipped geoip");
  EXPECT_EQ(server.requests("/1023"), 0);
}

TEST(EnsureGeoAssets, FailedDownloadsFallBackToTheShippedFiles) {
  LoopbackServer server;
  struct Case {
    const char* what;
    bool shipped;
    std::optional<std::string> ip, site;
    std::vector<std::string> log;
    std::optional<std::string> geoip, geosite;  // contents afterwards; none = missing
  };
  const std::string missing = server.url("/missing");
  const std::string good = server.url("/2000");
  const std::vector<Case> cases = {
      {"404 with shipped files",
       true,
       missing,
       good,
       {"geo download " + missing + " failed: The requested URL returned error: 404"},
       "shipped geoip",
       LoopbackServer::body(2000)},
      {"404 without shipped files",
       false,
       missing,
       std::nullopt,
       {"geo download " + missing + " failed: The requested URL returned error: 404"},
       std::nullopt,
       std::nullopt},
      {"only geosite counts",
       true,
       "ftp://x",
       good,
       {},
       "shipped geoip",
       LoopbackServer::body(2000)},
  };
  for (const auto& c : cases) {
    GeoHarness h(c.shipped);
    auto r = ensure_geo_assets(h.env, c.ip, c.site);
    // A failed download is not a failure of the call. In the second case there is nothing to fall
    // back on either, yet the answer is still the cache folder, with neither file in it.
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    EXPECT_EQ(*r, h.folder(c.ip, c.site).string()) << c.what;
    EXPECT_EQ(h.log, c.log) << c.what;
    for (const auto& [file, want] : {std::pair{"geoip.dat", c.geoip}, {"geosite.dat", c.geosite}}) {
      const fs::path p = fs::path(*r) / file;
      if (want) {
        EXPECT_EQ(read_file(p), *want) << c.what << " " << file;
      } else {
        EXPECT_FALSE(fs::exists(p)) << c.what << " " << file;
      }
    }
    for (const auto& entry : fs::directory_iterator(*r)) {
      EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    }
  }
}

TEST(EnsureGeoAssets, NonUrlThatCountsFailsWithTheClientText) {
  GeoHarness h(false);
  auto r = ensure_geo_assets(h.env, "httpnot a url", std::nullopt);
  ASSERT_TRUE(r.has_value());
  // An assertion rather than an expectation, since log[0] is read next.
  ASSERT_EQ(h.log.size(), 1u);
  EXPECT_TRUE(h.log[0].starts_with("geo download httpnot a url failed: ")) << h.log[0];
  EXPECT_GT(h.log[0].size(), std::string("geo download httpnot a url failed: ").size());
}

// The 10-byte body is refused as too small. "earlier" has 7 bytes, too few to count as present, so
// a download is really tried; with no shipped files the fallback has nothing to put over it.
TEST(EnsureGeoAssets, FailedDownloadLeavesAnExistingTargetUntilTheFallback) {
  LoopbackServer server;
  GeoHarness h(false);
  const std::string small = server.url("/10");
  const fs::path folder = h.folder(small, std::nullopt);
  fs::create_directories(folder);
  write_file(folder / "geoip.dat", "earlier");
  ASSERT_TRUE(ensure_geo_assets(h.env, small, std::nullopt).has_value());
  EXPECT_EQ(read_file(folder / "geoip.dat"), "earlier");
}

TEST(EnsureGeoAssets, ConcurrentCallsForOnePairLeaveWholeFiles) {
  LoopbackServer server;
  GeoHarness h;
  const std::string ip = server.url("/3000000"), site = server.url("/2000001");
  // Sized before the threads start, so each one writes its own element and no reallocation moves
  // it.
  std::vector<std::expected<std::string, std::string>> answers(4);
  std::vector<std::thread> calls;
  for (auto& answer : answers) {
    calls.emplace_back([&] { answer = ensure_geo_assets(h.env, ip, site); });
  }
  for (auto& t : calls) t.join();
  for (const auto& a : answers) {
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(*a, answers[0].value());
  }
  EXPECT_EQ(read_file(fs::path(*answers[0]) / "geoip.dat"), LoopbackServer::body(3000000));
  EXPECT_EQ(read_file(fs::path(*answers[0]) / "geosite.dat"), LoopbackServer::body(2000001));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(*answers[0])) ++entries;
  // Exactly the two data files: a temporary file left by any of the four calls would raise the
  // count.
  EXPECT_EQ(entries, 2u);
  EXPECT_TRUE(h.log.empty());
}

// Whatever ends a download early, the target keeps what it had and no temporary file stays; a
// whole body replaces the target.
TEST(DownloadGeoFile, ReplacesTheTargetOnlyWithAWholeBody) {
  LoopbackServer server;
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    std::string path;
    std::size_t limit;
    bool stored;
    std::string error;  // "": the client's own text
  };
  // The limit is inclusive: 2049 bytes fail against 2048, while 2048 bytes pass. The first two
  // rows also fix the wording, whole megabytes as "1 MB" and other limits in bytes.
  const Case cases[] = {
      {"/" + std::to_string(kMiB + 1), kMiB, false, "response body larger than 1 MB"},
      {"/2049", 2048, false, "response body larger than 2048 bytes"},
      {"/1023", kGeoMaxBytes, false, "too small (1023 bytes)"},
      {"/missing", kGeoMaxBytes, false, "The requested URL returned error: 404"},
      {"/cut/5000", kGeoMaxBytes, false, ""},
      {"/2048", 2048, true, ""},
      {"/1024", kGeoMaxBytes, true, ""},
      {"/" + std::to_string(3 * kMiB), kGeoMaxBytes, true, ""},
  };
  for (const auto& c : cases) {
    const fs::path dir = fresh_dir("dl");
    write_file(dir / "geoip.dat", "old");
    auto done = download_geo_file(direct_client(), server.url(c.path), dir / "geoip.dat", c.limit);
    if (c.stored) {
      ASSERT_TRUE(done.has_value()) << c.path << ": " << done.error();
      // substr(1) turns "/2048" into 2048, so a stored row needs a plain numeric path.
      EXPECT_EQ(read_file(dir / "geoip.dat"), LoopbackServer::body(std::stoul(c.path.substr(1))))
          << c.path;
    } else {
      ASSERT_FALSE(done.has_value()) << c.path;
      EXPECT_EQ(done.error().empty(), false) << c.path;
      if (!c.error.empty()) {
        EXPECT_EQ(done.error(), c.error) << c.path;
      }
      EXPECT_EQ(read_file(dir / "geoip.dat"), "old") << c.path;
    }
    EXPECT_FALSE(fs::exists(dir / "geoip.dat.tmp")) << c.path;
  }
}

// The body goes to disk as it arrives, under the target's name followed by ".tmp", before the
// transfer ends.
TEST(DownloadGeoFile, StreamsIntoTheTemporaryFile) {
  LoopbackServer server;
  const fs::path dir = fresh_dir("dl-stream");
  const std::size_t size = 400000;
  std::expected<void, std::string> done;
  std::thread download([&] {
    done = download_geo_file(direct_client(), server.url("/pause/" + std::to_string(size)),
                             dir / "geosite.dat");
  });
  // On an error file_size() returns the largest value, which would pass for a finished half; a
  // file that doesn't exist yet must therefore read as 0.
  auto temp_size = [&] {
    std::error_code ec;
    const auto bytes = fs::file_size(dir / "geosite.dat.tmp", ec);
    return ec ? 0 : bytes;
  };
  // The deadline turns a download that never reaches the disk early into a failed check below
  // instead of an endless wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (temp_size() < size / 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The server holds back the other 200000 bytes, so the size stays at half. These are
  // expectations, not assertions: returning here would destroy a joinable thread and terminate the
  // process.
  EXPECT_EQ(temp_size(), size / 2);
  EXPECT_FALSE(fs::exists(dir / "geosite.dat"));
  // Must precede the join, as the download can't end before the server sends the second half.
  server.release();
  download.join();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(read_file(dir / "geosite.dat"), LoopbackServer::body(size));
  EXPECT_FALSE(fs::exists(dir / "geosite.dat.tmp"));
}

}  // namespace
}  // namespace brindlemar_lib::xray
