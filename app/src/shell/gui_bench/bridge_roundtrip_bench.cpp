// The bridge's round trip from the page for two answers, each beside a bare WebKit message
// handler that replies the same JSON as a constant text, measured in the same run:
//   greet, a short string (goal: ratio at most 1.5);
//   an object the size of a node document, a generated Xray configuration (goal: at most 1.3).
// The bridge's loop includes the page's parse of the answer; the bare loop does not parse.
#include <benchmark/benchmark.h>
#include <brindlemar/desktop.h>
#include <brindlemar/json.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "../tests/gui/gui_support.h"
#include "lib/builtin_commands.h"
#include "shell/main_window.h"
#include "shell/webkit_bridge.h"

namespace fs = std::filesystem;
using namespace brindlemar_lib;
using namespace brindlemar_lib::shell;

namespace {

constexpr int kBatch = 200;

constexpr const char* kGreetMessage = R"({"cmd":"greet","args":{"name":"bench"}})";
constexpr const char* kGreetAnswer = R"("Hello, bench! Greetings from BRINDLEMAR.")";
// A synchronous command without arguments stands in for one that answers a node document.
constexpr const char* kDocumentMessage = R"({"cmd":"list_installed_apps","args":{}})";

Json node_document() {
  const Json node = {
      {"type", "vless"},
      {"name", "Нидерланды_1"},
      {"rawLink",
       "vless://00000000-0000-0000-0000-000000000000@203.0.113.7:443?security=reality"
       "&sni=www.example.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
       "&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision#nl"}};
  auto document =
      brindlemar::build_desktop_xray(node, Json::object(), 10808, 10809, "127.0.0.1", 10085, false);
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
    table.sync("list_installed_apps",
               [this](const AppEnv&, const Args&) -> Answer { return document; });
    registry = std::make_unique<CommandRegistry>(AppEnv{}, std::move(table));
    main = create_main_window(app, *context.window("main"), dir);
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
    const std::string body =
        std::string("const h = window.webkit.messageHandlers.") + handler +
        "; let last; const t0 = performance.now(); for (let i = 0; i < " + std::to_string(kBatch) +
        "; i++) last = " + (parse ? "JSON.parse(" + post + ")" : post) +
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
std::map<std::string, double> means;

void run(benchmark::State& state, const char* name, const char* handler, const char* message,
         bool parse) {
  double total = 0;
  long n = 0;
  for (auto _ : state) {
    const double t = fixture->per_call(handler, message, parse);
    state.SetIterationTime(t);
    total += t;
    ++n;
  }
  means[name] = n ? total / static_cast<double>(n) : 0;
}

void BM_BareGreetRoundTrip(benchmark::State& state) {
  run(state, "bare greet", "bare_greet", kGreetMessage, false);
}
void BM_BridgeGreetRoundTrip(benchmark::State& state) {
  run(state, "bridge greet", kBridgeHandler, kGreetMessage, true);
}
void BM_BareDocumentRoundTrip(benchmark::State& state) {
  run(state, "bare document", "bare_document", kDocumentMessage, false);
}
void BM_BridgeDocumentRoundTrip(benchmark::State& state) {
  run(state, "bridge document", kBridgeHandler, kDocumentMessage, true);
}
BENCHMARK(BM_BareGreetRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_BridgeGreetRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_BareDocumentRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_BridgeDocumentRoundTrip)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

void print_ratio(const char* what, const std::string& key, double goal) {
  const double bridge = means["bridge " + key];
  const double bare = means["bare " + key];
  if (bare <= 0 || bridge <= 0) {
    std::printf("%s: no measurement\n", what);
    return;
  }
  std::printf(
      "%s: bridge round trip %.1f us, bare WebKit reply %.1f us, ratio %.2f (goal <= %.1f)\n", what,
      bridge * 1e6, bare * 1e6, bridge / bare, goal);
}

}  // namespace

int main(int argc, char** argv) {
  Fixture f;
  if (!f.start()) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  fixture = &f;
  // Warm up every path.
  f.per_call("bare_greet", kGreetMessage, false);
  f.per_call(kBridgeHandler, kGreetMessage, true);
  f.per_call("bare_document", kDocumentMessage, false);
  f.per_call(kBridgeHandler, kDocumentMessage, true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratio("greet (constant string)", "greet", 1.5);
  const std::string what =
      "object answer of a node document (" + std::to_string(f.document_text.size()) + " bytes)";
  print_ratio(what.c_str(), "document", 1.3);
  f.bridge.reset();
  gtk_widget_destroy(GTK_WIDGET(f.main.window));
  fs::remove_all(f.dir);
  return 0;
}
