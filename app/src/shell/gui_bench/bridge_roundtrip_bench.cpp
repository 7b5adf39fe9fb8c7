// The bridge's round trip for a synchronous command from the page, beside a bare WebKit message
// round trip (a handler that replies with what it got) measured in the same run. Goal: the ratio
// stays at or below 1.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "../tests/gui/gui_support.h"
#include "registry/builtin_commands.h"
#include "shell/bridge.h"
#include "shell/main_window.h"
#include "shell/plugins.h"

namespace fs = std::filesystem;
using namespace brindlemar_lib;
using namespace brindlemar_lib::shell;

namespace {

// Each timing covers this many calls, so a clock reading too coarse for one call is spread over
// 200: a batch that takes 100 ms comes out as 0.0005 s, or 500 us, per call.
constexpr int kBatch = 200;

// One window and one page serve both paths, so the two figures differ by the handler and not by
// the view. Members are destroyed in reverse order, so the bridge goes before the registry,
// plugins and context it was built from.
struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("bm-bench-" + std::to_string(getpid()));
  AppContext context = generate_context();
  std::unique_ptr<CommandRegistry> registry;
  PluginHost plugins;
  MainWindow main;
  std::unique_ptr<Bridge> bridge;

  // Returns false without an application or when the page does not load. The echo handler is set
  // up before load_main_page, so the page finds both handlers from its start.
  bool start() {
    GtkApplication* app = testing::shared_app();
    if (!app) return false;
    CommandTable table;
    register_builtin_commands(table);
    registry = std::make_unique<CommandRegistry>(AppEnv{}, std::move(table));
    main = create_main_window(app, dir);
    bridge = std::make_unique<Bridge>(main.view, "main", context, *registry, plugins, nullptr);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(main.view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo",
                                                                           nullptr);
    // The bare path hands the received value straight back, with no parsing and no command lookup,
    // so it measures WebKit's own share of the trip.
    g_signal_connect(content, "script-message-with-reply-received::echo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                       webkit_script_message_reply_return_value(reply, value);
                       return TRUE;
                     }),
                     nullptr);
    gtk_widget_show_all(GTK_WIDGET(main.window));
    load_main_page(main);
    return testing::wait_for_load(main.view, 60);
  }

  // Seconds per call of `kBatch` calls made one after the other from the page.
  double per_call(const char* handler, const char* message) {
    // Awaiting inside the loop keeps one message in flight at a time, so the result is latency and
    // not throughput. performance.now() counts milliseconds, hence the division by 1000.
    const std::string body = std::string("const h = window.webkit.messageHandlers.") + handler +
                             "; const t0 = performance.now(); for (let i = 0; i < " +
                             std::to_string(kBatch) + "; i++) await h.postMessage(" + message +
                             "); return String((performance.now() - t0) / 1000);";
    auto text = testing::eval(main.view, body);
    return text ? std::stod(*text) / kBatch : 0;
  }
};

Fixture* fixture = nullptr;
std::map<std::string, double> means;

// The page takes the time itself, so it is passed on as manual time; the mean is also kept by name
// because main needs both figures for the ratio.
void run(benchmark::State& state, const char* name, const char* handler, const char* message) {
  double total = 0;
  long n = 0;
  for (auto _ : state) {
    const double t = fixture->per_call(handler, message);
    state.SetIterationTime(t);
    total += t;
    ++n;
  }
  means[name] = n ? total / static_cast<double>(n) : 0;
}

// Both paths send this same message, so its size and conversion cost weigh equally on the two.
constexpr const char* kGreet = R"({cmd: "greet", args: {name: "bench"}})";

void BM_BareMessageRoundTrip(benchmark::State& state) {
  run(state, "bare", "echo", kGreet);
}
void BM_BridgeSyncCommandRoundTrip(benchmark::State& state) {
  run(state, "bridge", "brindlemar", kGreet);
}
// With the count fixed at 20, a run sends 20 x 200 = 4000 messages.
BENCHMARK(BM_BareMessageRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_BridgeSyncCommandRoundTrip)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  Fixture f;
  if (!f.start()) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  // Benchmark functions receive nothing but their State, so they reach the fixture through this
  // pointer.
  fixture = &f;
  f.per_call("echo", kGreet);  // warm up both paths
  f.per_call("brindlemar", kGreet);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A mean of 0, as when a filter leaves the bare benchmark out, prints no ratio and avoids the
  // division.
  if (means["bare"] > 0) {
    std::printf(
        "bridge round trip %.1f us, bare WebKit round trip %.1f us, ratio %.2f (goal <= 1.5)\n",
        means["bridge"] * 1e6, means["bare"] * 1e6, means["bridge"] / means["bare"]);
  }
  // The bridge was built on the web view, so it goes before the window that holds the view.
  f.bridge.reset();
  gtk_widget_destroy(GTK_WIDGET(f.main.window));
  fs::remove_all(f.dir);
  return 0;
}
