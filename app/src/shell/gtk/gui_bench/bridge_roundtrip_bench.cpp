// The bridge's round trip from the page for two answers, each beside a bare WebKit message
// handler that replies the same JSON as a constant text, measured in the same run:
//   greet, a short string (goal: ratio at most 1.5);
//   build_xray_config, the real command, answering a node's Xray configuration (goal: at most
//   1.3); its bare handler is sent the same message and replies the same document.
// The bridge's loop includes the page's parse of the answer. Two floors are printed: the bare
// reply as the page receives it, and the bare reply parsed by the page (the same value in hand).
#include <benchmark/benchmark.h>
#include <brindlemar/desktop.h>
#include <brindlemar/json.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/gui/gui_support.h"
#include "registry/builtin_commands.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/webkit_bridge.h"

namespace fs = std::filesystem;
using namespace brindlemar_lib;
using namespace brindlemar_lib::shell;

namespace {

constexpr int kBatch = 200;

constexpr const char* kGreetMessage = R"({"cmd":"greet","args":{"name":"bench"}})";
constexpr const char* kGreetAnswer = R"("Hello, bench! Greetings from BRINDLEMAR.")";
const Json& node() {
  static const Json node = {
      {"type", "vless"},
      {"name", "Нидерланды_1"},
      {"rawLink",
       "vless://00000000-0000-0000-0000-000000000000@203.0.113.7:443?security=reality"
       "&sni=www.example.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
       "&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision#nl"}};
  return node;
}

// The message the page sends for a node's configuration, as the interface sends it.
std::string document_message() {
  const Json message = {{"cmd", "build_xray_config"},
                        {"args",
                         {{"node", node()},
                          {"opts", Json::object()},
                          {"socksPort", 10808},
                          {"httpPort", 10809},
                          {"listenAddr", "127.0.0.1"},
                          {"apiPort", 10085},
                          {"tunnel", false}}}};
  return message.dump();
}

// What the command answers, for the bare handler's constant reply.
Json node_document() {
  auto document = brindlemar::build_desktop_xray(node(), Json::object(), 10808, 10809, "127.0.0.1",
                                                 10085, false);
  return document ? *document : Json::object();
}

// Replies the constant JSON text given as user data, in the message's own context.
gboolean reply_constant(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer text) {
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(value), static_cast<const char*>(text));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("bm-bench-" + std::to_string(getpid()));
  AppContext context = generate_context();
  Json document = node_document();
  std::string document_text = brindlemar::dump_json(document);
  std::string document_request = document_message();
  std::unique_ptr<CommandRegistry> registry;
  PluginHost plugins;
  MainWindow main;
  std::unique_ptr<WebKitBridge> bridge;

  void bare_handler(const char* name, const char* answer) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(main.view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + std::string(name)).c_str(),
                     G_CALLBACK(reply_constant), const_cast<char*>(answer));
  }

  bool start() {
    GtkApplication* app = testing::shared_app();
    if (!app) return false;
    CommandTable table;
    register_builtin_commands(table);
    registry = std::make_unique<CommandRegistry>(AppEnv{}, std::move(table));
    main = create_main_window(*context.window("main"), dir);
    bridge =
        std::make_unique<WebKitBridge>(main.view, "main", context, *registry, plugins, nullptr);
    bare_handler("bare_greet", kGreetAnswer);
    bare_handler("bare_document", document_text.c_str());
    gtk_widget_show_all(GTK_WIDGET(main.window));
    load_main_page(main);
    return testing::wait_for_load(main.view, 60);
  }

  // Seconds per call of `kBatch` calls made one after the other from the page.
  double per_call(const char* handler, const char* message, bool parse) {
    const std::string post = "await h.postMessage(" + Json(message).dump() + ")";
    // The bridge is reached through the top frame's own sender, as the interface reaches it.
    const std::string source = std::string_view(handler) == kBridgeHandler
                                   ? std::string("{postMessage: window.__BRINDLEMAR_POST__}")
                                   : std::string("window.webkit.messageHandlers.") + handler;
    const std::string body =
        "const h = " + source + "; let last; const t0 = performance.now(); for (let i = 0; i < " +
        std::to_string(kBatch) + "; i++) last = " + (parse ? "JSON.parse(" + post + ")" : post) +
        "; const t = (performance.now() - t0) / 1000; "
        "if (last === undefined) throw new Error('no answer'); return String(t);";
    auto text = testing::eval(main.view, body);
    if (!text || text->starts_with("EXCEPTION")) {
      std::fprintf(stderr, "%s failed: %s\n", handler, text ? text->c_str() : "no answer");
      return 0;
    }
    return std::stod(*text) / kBatch;
  }
};

Fixture* fixture = nullptr;

struct Pair {
  const char* bare_handler;
  const char* message;
  std::vector<double> bare, parsed, bridge;  // seconds per call, one entry per round
};
std::map<std::string, Pair> pairs;

// Each round measures the bare handler and the bridge back to back, in alternating order, so
// that a change of the machine's load falls on both.
void run_pair(benchmark::State& state, const std::string& key) {
  Pair& pair = pairs.at(key);
  bool bare_first = true;
  for (auto _ : state) {
    double bare = 0, parsed = 0, bridge = 0;
    if (bare_first) {
      bare = fixture->per_call(pair.bare_handler, pair.message, false);
      parsed = fixture->per_call(pair.bare_handler, pair.message, true);
    }
    bridge = fixture->per_call(kBridgeHandler, pair.message, true);
    if (!bare_first) {
      parsed = fixture->per_call(pair.bare_handler, pair.message, true);
      bare = fixture->per_call(pair.bare_handler, pair.message, false);
    }
    bare_first = !bare_first;
    state.SetIterationTime(bridge);
    pair.bare.push_back(bare);
    pair.parsed.push_back(parsed);
    pair.bridge.push_back(bridge);
  }
}

void BM_GreetRoundTrip(benchmark::State& state) {
  run_pair(state, "greet");
}
void BM_NodeDocumentRoundTrip(benchmark::State& state) {
  run_pair(state, "document");
}
BENCHMARK(BM_GreetRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);
BENCHMARK(BM_NodeDocumentRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median of the per-round ratios of `bridge` to `floor`.
double median_ratio(const std::vector<double>& bridge, const std::vector<double>& floor) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < floor.size(); ++i) {
    if (floor[i] > 0 && bridge[i] > 0) ratios.push_back(bridge[i] / floor[i]);
  }
  return median(ratios);
}

void print_ratio(const std::string& what, const std::string& key, double goal) {
  const Pair& pair = pairs.at(key);
  std::printf(
      "%s (medians of %zu rounds): bridge %.1f us; bare WebKit reply of the same JSON text %.1f "
      "us, ratio %.2f; the same parsed by the page %.1f us, ratio %.2f (goal <= %.1f)\n",
      what.c_str(), pair.bridge.size(), median(pair.bridge) * 1e6, median(pair.bare) * 1e6,
      median_ratio(pair.bridge, pair.bare), median(pair.parsed) * 1e6,
      median_ratio(pair.bridge, pair.parsed), goal);
}

}  // namespace

int main(int argc, char** argv) {
  Fixture f;
  if (!f.start()) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  fixture = &f;
  pairs["greet"] = {"bare_greet", kGreetMessage, {}, {}, {}};
  pairs["document"] = {"bare_document", f.document_request.c_str(), {}, {}, {}};
  // Warm up every path.
  for (const auto& [key, pair] : pairs) {
    f.per_call(pair.bare_handler, pair.message, true);
    f.per_call(kBridgeHandler, pair.message, true);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratio("greet (constant string)", "greet", 1.5);
  print_ratio("object answer of build_xray_config, a node's document (" +
                  std::to_string(f.document_text.size()) + " bytes)",
              "document", 1.3);
  f.bridge.reset();
  gtk_widget_destroy(GTK_WIDGET(f.main.window));
  fs::remove_all(f.dir);
  return 0;
}
