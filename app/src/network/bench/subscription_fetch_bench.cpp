// A 10,000-link subscription (about 2.7 MB), and one as large as the program takes (32 MB), from a
// loopback server: the program's whole fetch (both requests, as a share-link body without a routing
// header asks, and the answer's text as the command sends it) against the curl tool making the same
// two requests, alternating in the same run. Prints the median of each and their ratio with the
// goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "network/subscription.h"
#include "testing/http_server.h"

namespace {

namespace net = brindlemar_lib::network;
namespace bmt = brindlemar_lib::testing;
namespace sys = brindlemar_lib::sys;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLinks = 10000;
constexpr const char* kCurl = "/usr/bin/curl";

std::string share_link(std::size_t i) {
  return "vless://2f1c9a4e-8b7d-4e3a-9c6f-0d5b8a7e3f21@node-" + std::to_string(i) +
         ".example.net:443?encryption=none&security=reality&sni=www.example.com&fp=chrome"
         "&pbk=Xx7mN2qR9tK4vB8cW1eY6uI3oP5aS0dF&sid=6ba85179e30d4fc2&type=tcp"
         "&flow=xtls-rprx-vision#Node%20" +
         std::to_string(i) + "%20%F0%9F%87%A9%F0%9F%87%AA\n";
}

// `links` share links, or as many as fit in `max_bytes` when that is set.
std::string subscription_body(std::size_t links, std::size_t max_bytes) {
  std::string body;
  for (std::size_t i = 0; max_bytes ? true : i < links; ++i) {
    std::string link = share_link(i);
    if (max_bytes && body.size() + link.size() > max_bytes) break;
    body += link;
  }
  return body;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void fetch_against_curl(benchmark::State& state, const std::string& body) {
  bmt::TestServer server([&body](const bmt::RecordedRequest&) {
    bmt::ScriptedResponse r;
    r.body = body;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"profile-title", "Bench"}};
    return r;
  });
  const std::string url = server.url("/sub");
  const net::DeviceEnv device{bmt::make_temp_dir("bm-bench-data"), sys::ToolPath(), {}};
  const brindlemar_lib::http::ClientContext client{bmt::env_of({}), std::nullopt};

  // The identity headers the program sends, as one fetch reads them.
  const std::string hwid = net::resolve_hwid(device.data_dir, device.tools, device.sources);
  std::vector<std::string> identity{
      "-H", "accept: */*",     "-H", "connection: keep-alive",
      "-H", "x-hwid: " + hwid, "-H", "x-device-os: " + net::device_os_name(device.sources)};
  if (auto v = net::platform_os_version(device.tools, device.sources); !v.empty()) {
    identity.insert(identity.end(), {"-H", "x-ver-os: " + v});
  }
  if (auto m = net::platform_device_model(device.tools, device.sources); !m.empty()) {
    identity.insert(identity.end(), {"-H", "x-device-model: " + m});
  }
  std::vector<std::string> curl_args{"-sS",
                                     "--noproxy",
                                     "*",
                                     "-o",
                                     "/dev/null",
                                     "-A",
                                     std::string(net::kDefaultSubscriptionAgent)};
  curl_args.insert(curl_args.end(), identity.begin(), identity.end());
  curl_args.insert(curl_args.end(), {url, "--next", "-sS", "--noproxy", "*", "-o", "/dev/null",
                                     "-A", std::string(net::kSecondSubscriptionAgent)});
  curl_args.insert(curl_args.end(), identity.begin(), identity.end());
  curl_args.push_back(url);

  std::vector<double> program_ms, curl_ms;
  std::size_t answer_bytes = 0;
  int failures = 0;
  for (auto _ : state) {
    const std::size_t before = server.request_count();
    auto start = Clock::now();
    auto data = net::fetch_subscription_data({url, std::nullopt, std::nullopt}, device, client);
    if (data) {
      // What the command hands to the page: the JSON string of the record's text.
      const std::string sent =
          brindlemar::dump_json(brindlemar::raw_json(net::write_subscription_answer(*data)));
      answer_bytes = sent.size();
    }
    program_ms.push_back(ms_since(start));
    if (!data || server.request_count() != before + 2) ++failures;

    const std::size_t before_curl = server.request_count();
    start = Clock::now();
    auto run = sys::run_tool(kCurl, curl_args);
    curl_ms.push_back(ms_since(start));
    if (!run || run->exit_code != 0 || server.request_count() != before_curl + 2) ++failures;
  }
  const double program = median(program_ms), curl = median(curl_ms);
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  state.counters["median_program_ms"] = program;
  state.counters["median_curl_ms"] = curl;
  state.counters["ratio"] = curl > 0 ? program / curl : 0;
  state.counters["goal_ratio"] = 2.0;
  state.counters["failures"] = failures;
}
void BM_SubscriptionFetchAgainstCurl(benchmark::State& state) {
  fetch_against_curl(state, subscription_body(kLinks, 0));
}
BENCHMARK(BM_SubscriptionFetchAgainstCurl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->UseRealTime();

void BM_LargestSubscriptionFetchAgainstCurl(benchmark::State& state) {
  fetch_against_curl(state, subscription_body(0, net::kSubscriptionMaxBytes));
}
BENCHMARK(BM_LargestSubscriptionFetchAgainstCurl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
