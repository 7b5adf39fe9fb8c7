#include "xray/geo.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <mutex>

#include "fake_sidecars.h"
#include "testing/loopback.h"

namespace brindlemar_lib::xray {
namespace {

using namespace testing;

// A loopback HTTP/1.1 server: GET /<n> answers n bytes of 'a'+n%26, anything else 404. Counts
// requests per path.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = brindlemar_lib::testing::listening_socket();
    port_ = brindlemar_lib::testing::port_of(fd_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  static std::string body(std::size_t n) { return std::string(n, static_cast<char>('a' + n % 26)); }

 private:
  void serve() {
    std::vector<std::thread> workers;
    for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0;) {
      workers.emplace_back([this, client] { answer(client); });
    }
    for (auto& w : workers) w.join();
  }
  void answer(int client) {
    const std::string request = brindlemar_lib::testing::read_request_head(client);
    const auto start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard lock(mutex_);
      ++counts_[path];
    }
    std::string response;
    const bool numeric =
        path.size() > 1 && path.find_first_not_of("0123456789", 1) == std::string::npos;
    if (numeric) {
      const std::string b = body(std::stoul(path.substr(1)));
      response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b.size()) +
                 "\r\nConnection: close\r\n\r\n" + b;
    } else {
      response =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
    }
    for (std::size_t sent = 0; sent < response.size();) {
      const ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(client);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

struct GeoHarness {
  fs::path data = fresh_dir("geo-data");
  fs::path resources = fresh_dir("geo-res");
  std::mutex log_mutex;
  std::vector<std::string> log;
  GeoEnv env;

  explicit GeoHarness(bool shipped = true) {
    env.app_data_dir = [this]() -> std::expected<fs::path, std::string> { return data; };
    env.geo = GeoLocations{resources, resources / "no-dev"};
    env.get = curl_http_get();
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
  for (const auto& [text, h] : hashes) EXPECT_EQ(siphash13_zero_key(text), h) << text;
  std::string bytes64;
  for (int i = 0; i < 64; ++i) bytes64.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash13_zero_key(bytes64), 0x75e05fd5bbc870c6ULL);

  using Opt = std::optional<std::string_view>;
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
  EXPECT_FALSE(fs::exists(with.data / "geo-cache"));
  GeoHarness without(false);
  EXPECT_EQ(ensure_geo_assets(without.env, std::nullopt, std::nullopt).error(), "no geo assets");
}

TEST(EnsureGeoAssets, SizeRuleAtTheBoundaries) {
  LoopbackServer server;
  GeoHarness h;
  const std::string ip = server.url("/1024"), site = server.url("/1025");
  const fs::path folder = h.folder(ip, site);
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
  EXPECT_EQ(h.log, (std::vector<std::string>{"geo download " + small +
                                             " failed: too small (1000 bytes)\n"}));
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
       {"geo download " + missing + " failed: The requested URL returned error: 404\n"},
       "shipped geoip",
       LoopbackServer::body(2000)},
      {"404 without shipped files",
       false,
       missing,
       std::nullopt,
       {"geo download " + missing + " failed: The requested URL returned error: 404\n"},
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
  ASSERT_EQ(h.log.size(), 1u);
  EXPECT_TRUE(h.log[0].starts_with("geo download httpnot a url failed: ")) << h.log[0];
  EXPECT_GT(h.log[0].size(), std::string("geo download httpnot a url failed: \n").size());
}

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
  EXPECT_EQ(entries, 2u);
  EXPECT_TRUE(h.log.empty());
}

// A body past the client's limit fails with a clear text instead of filling the memory.
TEST(CurlHttpGet, BodyLimit) {
  LoopbackServer server;
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    std::size_t limit;
    std::size_t size;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {kMiB, kMiB + 1, "response body larger than 1 MB"},
      {2048, 2049, "response body larger than 2048 bytes"},
      {2048, 2048, std::nullopt},
      {kGeoMaxBytes, 4096, std::nullopt},
  };
  for (const auto& c : cases) {
    auto body = curl_http_get(c.limit)(server.url("/" + std::to_string(c.size)), kGeoTimeout);
    if (c.error) {
      ASSERT_FALSE(body.has_value()) << c.size;
      EXPECT_EQ(body.error(), *c.error);
    } else {
      ASSERT_TRUE(body.has_value()) << c.size << ": " << body.error();
      EXPECT_EQ(body->size(), c.size);
    }
  }
}

TEST(DownloadGeoFile, ReplacesTheTargetOnlyWithAWholeBody) {
  const fs::path dir = fresh_dir("dl");
  write_file(dir / "geoip.dat", "old");
  HttpGet fixed = [](const std::string&,
                     std::chrono::seconds timeout) -> std::expected<std::string, std::string> {
    EXPECT_EQ(timeout, std::chrono::seconds(30));
    return std::string(1023, 'z');
  };
  EXPECT_EQ(download_geo_file(fixed, "http://x", dir / "geoip.dat").error(),
            "too small (1023 bytes)");
  EXPECT_EQ(read_file(dir / "geoip.dat"), "old");
  HttpGet failing = [](const std::string&,
                       std::chrono::seconds) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("boom"));
  };
  EXPECT_EQ(download_geo_file(failing, "http://x", dir / "geoip.dat").error(), "boom");
  EXPECT_EQ(read_file(dir / "geoip.dat"), "old");
}

}  // namespace
}  // namespace brindlemar_lib::xray
