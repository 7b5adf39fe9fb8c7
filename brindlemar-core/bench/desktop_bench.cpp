// build_desktop_xray against a baseline measured in the same run: parsing and dumping the
// resulting document once. Prints each ratio; the goal is at most 3. Also prints the time of the
// page's build_xray_config message as the bridge answers it: parsed, built, dumped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "brindlemar/desktop.h"
#include "brindlemar/json.h"

namespace {

using brindlemar::Json;

// The small case: a record with a single share link and no provider configuration to merge.
Json reality_node() {
  return {{"id", "r"},
          {"name", "Reality"},
          {"type", "vless"},
          {"address", "r.example.com"},
          {"port", 443},
          {"rawLink",
           "vless://b831381d-6324-4d53-ad4f-8cda48b30811@r.example.com:443?type=tcp&security="
           "reality&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2&sni=www."
           "microsoft.com&fp=chrome&flow=xtls-rprx-vision#Reality"}};
}

// The large case: outbounds out-0 to out-49 and a direct one inside a whole provider
// configuration. The 50 in the benchmark's name counts only the proxies.
Json provider_node() {
  Json outbounds = Json::array();
  for (int i = 0; i < 50; ++i) {
    outbounds.push_back(
        {{"tag", "out-" + std::to_string(i)},
         {"protocol", "vless"},
         {"settings",
          {{"vnext", Json::array({{{"address", "n" + std::to_string(i) + ".example.com"},
                                   {"port", 443},
                                   {"users", Json::array({{{"id",
                                                            "b831381d-6324-4d53-ad4f-"
                                                            "8cda48b30811"},
                                                           {"encryption", "none"}}})}}})}}},
         {"streamSettings",
          {{"network", "tcp"},
           {"security", "reality"},
           {"realitySettings", {{"serverName", "www.example.org"}, {"publicKey", "k"}}}}}});
  }
  outbounds.push_back({{"tag", "direct"}, {"protocol", "freedom"}});
  // Json::array is spelled out because a braced list of pairs that start with a string would turn
  // into an object.
  Json config = {{"outbounds", outbounds},
                 {"inbounds", Json::array({{{"tag", "socks"}, {"protocol", "socks"}}})},
                 {"observatory", {{"subjectSelector", Json::array({"out-"})}}}};
  return {{"id", "p"}, {"type", "vless"}, {"outbound", outbounds[0]}, {"providerConfig", config}};
}

// The message as the page sends it.
constexpr std::string_view kBridgeMessage =
    R"({"cmd":"build_xray_config","args":{"node":{"type":"vless","name":"Нидерланды_1",)"
    R"("rawLink":"vless://00000000-0000-0000-0000-000000000000@203.0.113.7:443?security=reality)"
    R"(&sni=www.example.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc)"
    R"(&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision#nl"},"opts":{},"socksPort":10808,)"
    R"("httpPort":10809,"listenAddr":"127.0.0.1","apiPort":10085,"tunnel":false}})";

Json routing_opts() {
  return Json::parse(R"({"routing":{"blockSites":["ads.example"],"directSites":["example.ru"],
      "directIp":["10.0.0.0/8"],"remoteDns":"1.1.1.1"}})");
}

// A failed build throws, which ends the run, so an early error return is not timed as if it were a
// fast build.
Json build(const Json& node, const Json& opts) {
  auto doc = brindlemar::build_desktop_xray(node, opts, 10808, 10809, "127.0.0.1", 10085, false);
  if (!doc) throw std::runtime_error(doc.error());
  // Moved out so that copying the document does not add to the measured time.
  return std::move(*doc);
}

void run_build(benchmark::State& state, const Json& node, const Json& opts) {
  // DoNotOptimize keeps the compiler from dropping the unused result. Destroying each document is
  // part of the measured time.
  for (auto _ : state) benchmark::DoNotOptimize(build(node, opts));
}

// The command body gets the message's arguments and hands the node and options on by value.
void run_bridge(benchmark::State& state) {
  // Parsing stays inside the loop because the figure stands for the cost of a whole message. at()
  // throws when a key is absent, so a message that lost an argument stops the run.
  for (auto _ : state) {
    auto message = brindlemar::parse_json_strict(kBridgeMessage);
    if (!message) throw std::runtime_error(message.error());
    const Json& args = message->at("args");
    auto doc = brindlemar::build_desktop_xray(
        args.at("node"), args.at("opts"), args.at("socksPort").get<std::uint16_t>(),
        args.at("httpPort").get<std::uint16_t>(), args.at("listenAddr").get<std::string>(),
        args.at("apiPort").get<std::uint16_t>(), args.at("tunnel").get<bool>());
    if (!doc) throw std::runtime_error(doc.error());
    benchmark::DoNotOptimize(brindlemar::dump_json(std::move(*doc)));
  }
}

// Parsing the resulting document's text and dumping it again.
void run_baseline(benchmark::State& state, const Json& node, const Json& opts) {
  // Built and dumped once, outside the timed loop. The loop then measures only parsing and
  // dumping, on the very document that the matching build benchmark produces.
  const std::string text = brindlemar::dump_json(build(node, opts));
  for (auto _ : state) {
    auto parsed = brindlemar::parse_json_strict(text);
    benchmark::DoNotOptimize(brindlemar::dump_json(*parsed));
  }
}

// Keeps the usual console table and collects the times on the side. A ratio needs two benchmarks,
// so it is printed only in Finalize, when all runs have been reported.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // function_name is the name given at registration, without the suffix that MinTime adds to the
    // full name, so the lookups in Finalize match. When a name is reported more than once, the
    // last time stays.
    for (const auto& run : runs) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* name : {"reality_node", "provider_merge_50"}) {
      // operator[] yields 0 for a benchmark that did not run, for example under a filter. The base
      // > 0 check then prints a ratio of 0 instead of dividing by zero. With both present, 600 ns
      // against 300 ns gives 2, within the goal.
      const double build = times_[std::string("build/") + name];
      const double base = times_[std::string("baseline/") + name];
      std::cout << name << ": build " << build << " ns, baseline " << base << " ns, ratio "
                << (base > 0 ? build / base : 0) << " (goal: at most 3)\n";
    }
    // Looked up with find, so the line is left out when this benchmark did not run. Times are in
    // nanoseconds, the library's default unit: 25000 prints as 25 us.
    if (const auto bridge = times_.find("bridge/reality_message"); bridge != times_.end()) {
      std::cout << "reality_message: parse + build + dump " << bridge->second / 1000
                << " us per message\n";
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const Json reality = reality_node(), provider = provider_node();
  const Json no_opts = Json::object(), opts = routing_opts();
  // Finalize finds these by name: build/ and baseline/ must keep the same ending, and that ending
  // must be in its list. Both halves of a pair also need the same node and options, or the ratio
  // compares different documents.
  benchmark::RegisterBenchmark("build/reality_node", run_build, reality, no_opts)->MinTime(0.2);
  benchmark::RegisterBenchmark("baseline/reality_node", run_baseline, reality, no_opts)
      ->MinTime(0.2);
  benchmark::RegisterBenchmark("bridge/reality_message", run_bridge)->MinTime(0.2);
  benchmark::RegisterBenchmark("build/provider_merge_50", run_build, provider, opts)->MinTime(0.2);
  benchmark::RegisterBenchmark("baseline/provider_merge_50", run_baseline, provider, opts)
      ->MinTime(0.2);
  // Takes the library's own flags, such as a filter, from the command line, so it must run before
  // the benchmarks do.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
