/*
 * Checks the bridge between the interface's page in a WebKit view and the back end, using a real
 * GTK window on a display. The fixture builds a fresh registry, plugin host, window and bridge for
 * each test around one shared application, and a test loads the app's page before it calls
 * anything. Calls go from a script evaluated in the page through the bridge to the registry or a
 * plugin and come back as an {ok} or {err} record. Events go the other way, from the emitter
 * through the bridge to handlers in the page. Addresses handed to the system are collected in a
 * list instead of being opened, and a loopback listener shows whether a refused address was
 * contacted.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "gui_support.h"
#include "lib/vpn_plugin.h"
#include "registry/builtin_commands.h"
#include "registry/runtime.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/platform_plugins.h"
#include "shell/gtk/webkit_bridge.h"
#include "shell/main_loop_emitter.h"
#include "sys/platform.h"
#include "testing/loopback.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::shell {
namespace {

using testing::eval;
using testing::kPageHelpers;

// Counts requests on a loopback port; answers none.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = brindlemar_lib::testing::listening_socket(0, 8);
    // The port is read back from the bound socket, so tests build their addresses from port() and
    // not from a fixed number.
    port_ = brindlemar_lib::testing::port_of(fd_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        // The destructor's shutdown makes accept fail, which ends the loop; stop_ covers a
        // connection accepted while the listener is going away.
        if (c < 0 || stop_) break;
        // Only a request counts: the engine may open a connection speculatively.
        pollfd p{c, POLLIN, 0};
        char byte;
        // A peer that connects and closes without sending also wakes poll, but recv then returns 0
        // and nothing is counted. A silent connection holds this thread for at most 2 seconds
        // while later ones wait in the backlog.
        if (poll(&p, 1, 2000) > 0 && recv(c, &byte, 1, 0) == 1) ++connections_;
        close(c);
      }
    });
  }
  // The order matters: stop_ is set before the thread is woken, and shutdown does the waking,
  // since close alone does not end a blocked accept on Linux. The join comes last because
  // destroying a joinable std::thread terminates the process; it can take up to the 2 seconds of a
  // running poll.
  ~LoopbackListener() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Read by the test while the accept thread may still be counting, hence the atomic. A zero means
  // something only after the test has given the engine time to connect.
  int requests() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Members are destroyed in reverse order, so the bridge, declared after the context, registry,
// plugin host and window it was built from, would go before them even without TearDown.
class BridgeTest : public ::testing::Test {
 protected:
  // Runs once before the first test, without a fixture object, which is why app_ is static.
  static void SetUpTestSuite() {
    app_ = testing::shared_app();
    ASSERT_NE(app_, nullptr) << "no display";
  }

  // The order is forced by dependencies: the command table is filled before it moves into the
  // registry, the registry and plugins exist before the bridge that takes them, and the emitter
  // gets its target last because that target uses bridge_ unchecked.
  void SetUp() override {
    context_ = generate_context();
    AppEnv env;
    env.runtime = std::make_shared<Runtime>(1, 2);
    env.events = emitter_;
    CommandTable table;
    register_builtin_commands(table);
    // A task command standing in for the later modules' ones.
    table.blocking("resolve_host", [](const AppEnv&, const Args& args) -> Answer {
      // An empty host is rejected by the command itself with this text. A missing host is a
      // different case: the tests expect the "missing required key" message for it.
      if (args.text("host").empty()) return std::unexpected(std::string("no such host"));
      return Json("resolved " + args.text("host"));
    });
    // Coroutine task commands answering an array, a number or a rejection.
    table.task("xray_traffic", [](const AppEnv&, const Args& args) -> asio::awaitable<Answer> {
      // The answer is derived from the argument, so a reply delivered to the wrong call shows up:
      // port 1029 must come back as [1029, 2058].
      const int port = args.port("apiPort");
      co_return Json::array({port, port * 2});
    });
    table.task("tcp_ping", [](const AppEnv&, const Args& args) -> asio::awaitable<Answer> {
      // One command covers both outcomes of a coroutine: the host "refuse" rejects, another host
      // answers with the port plus one, such as 1031 for 1030.
      if (args.text("host") == "refuse")
        co_return std::unexpected(std::string("Connection failed: refused"));
      co_return Json(args.port("port") + 1);
    });
    registry_ = std::make_unique<CommandRegistry>(env, std::move(table));
    // The plugin asks for the bridge at the time of use, because the bridge is created further
    // down and itself needs the finished plugin host. Until then, and after TearDown has reset it,
    // the answer is null.
    plugins_.add("event",
                 make_event_plugin([this] { return bridge_ ? &bridge_->bridge() : nullptr; }));
    plugins_.add("app", make_app_plugin(context_));
    plugins_.add("opener",
                 make_opener_plugin(context_.opener_scope,
                                    [this](const std::string& url) { opened_.push_back(url); }));
    plugins_.add("clipboard-manager", make_clipboard_plugin());
    plugins_.add("vpn", make_vpn_plugin(group_defaults_, env.runtime));
    main_ = create_main_window(*context_.window("main"), data_dir_.path());
    // Links the bridge sends out of the app land in the same opened_ list as the opener plugin's
    // addresses, so a test sees everything that would have left the program.
    bridge_ =
        std::make_unique<WebKitBridge>(main_.view, "main", context_, *registry_, plugins_,
                                       [this](const std::string& url) { opened_.push_back(url); });
    emitter_->set_target(
        [this](std::string_view e, const Json& p) { bridge_->bridge().emit(e, p); });
  }

  // The emitter is detached first, since its target dereferences bridge_ and an event after the
  // reset would go through a null pointer. The runtime is stopped while the bridge still exists,
  // and the window is destroyed once no bridge uses its view.
  void TearDown() override {
    emitter_->set_target(nullptr);
    registry_->env().runtime->stop();
    bridge_.reset();
    if (main_.window) gtk_widget_destroy(GTK_WIDGET(main_.window));
  }

  // Must come before call(), which needs the helpers evaluated here; they live in the document, so
  // a new document would lose them. A failed assertion leaves only this function, not the test
  // that called it.
  void load_app_page() {
    gtk_widget_show_all(GTK_WIDGET(main_.window));
    load_main_page(main_);
    ASSERT_TRUE(testing::wait_for_load(main_.view, 60));
    ASSERT_EQ(eval(main_.view, std::string(kPageHelpers) + "return 'ok';"), "ok");
  }

  // While the engine asks for the policy, the view shows the requested address; once refused, the
  // view is back on the app's page.
  bool back_on_app_page() {
    // The address is believed only from the sixth look on, after about 600 ms, because an earlier
    // look could find the app's address from before the navigation began. It gives up after 100
    // looks, about 10 seconds.
    for (int i = 0; i < 100; ++i) {
      testing::spin(100);
      const char* uri = webkit_web_view_get_uri(main_.view);
      if (i >= 5 && uri && std::string(uri) == kAppIndexUrl) return true;
    }
    return false;
  }

  // The command is dumped as JSON to become a quoted script string, while args_js is pasted in as
  // a script expression, so callers can write unquoted keys. If the evaluation yields nothing, the
  // text "no answer" fails the comparison instead of throwing.
  std::string call(const std::string& cmd, const std::string& args_js = "{}") {
    return eval(main_.view,
                "return await window.__calls.call(" + Json(cmd).dump() + ", " + args_js + ");")
        .value_or("no answer");
  }

  static inline GtkApplication* app_ = nullptr;
  const brindlemar_lib::testing::TempDir data_dir_{"bridge"};
  AppContext context_;
  // Exists before SetUp because the registry's environment takes a share of it; the target is
  // attached later.
  std::shared_ptr<MainLoopEmitter> emitter_ = std::make_shared<MainLoopEmitter>();
  std::unique_ptr<CommandRegistry> registry_;
  PluginHost plugins_;
  MainWindow main_;
  std::unique_ptr<WebKitBridge> bridge_;
  std::vector<std::string> opened_;
  // The process id keeps test programs running at the same time apart. Tests within one process
  // share the directory, so a file left by one is visible to the next.
  std::shared_ptr<brindlemar_vpn::desktop::FileGroupDefaults> group_defaults_ =
      group_defaults_in(fs::temp_directory_path() / ("bm-group-" + std::to_string(getpid())));
};

TEST_F(BridgeTest, PageCallsReachTheRegistryAndThePlugins) {
  load_app_page();
  struct Case {
    std::string cmd, args, answer;
  };
  // The cases run in order on one page, and the clipboard read at the end depends on the write
  // just before it.
  const Case cases[] = {
      // The capability grants app_version; the app plugin answers it with the version.
      {"plugin:app|app_version", "{}", R"({"ok":"3.0.5"})"},
      {"greet", R"({name: "Ann"})", R"({"ok":"Hello, Ann! Greetings from BRINDLEMAR."})"},
      {"resolve_host", R"({host: "h"})", R"({"ok":"resolved h"})"},
      {"resolve_host", "{}",
       R"({"err":"invalid args `host` for command `resolve_host`: command resolve_host missing required key host"})"},
      {"get_platform", "{}", R"({"ok":"linux"})"},
      {"Greet", "{}", R"({"err":"Command Greet not found"})"},
      {"plugin:app|version", "{}", R"({"ok":"3.0.5"})"},
      {"plugin:app|name", "{}", R"({"ok":"BRINDLEMAR"})"},
      {"plugin:vpn|start_vpn", "{}",
       R"({"err":"Command plugin:vpn|start_vpn not allowed by ACL"})"},
      {"plugin:notification|notify", "{}",
       R"({"err":"Command plugin:notification|notify not allowed by ACL"})"},
      {"plugin:vpn|write_widget", "{}",
       R"({"err":"command write_widget missing required key payload"})"},
      {"plugin:vpn|write_widget", R"({payload: {serverCode: "DE", ping: 40}})",
       R"({"ok":{"ok":true}})"},
      {"plugin:vpn|vpn_status", "{}",
       R"({"err":"Command plugin:vpn|vpn_status not allowed by ACL"})"},
      {"plugin:opener|open_url", R"({url: "https://pay.example/1"})", R"({"ok":null})"},
      {"plugin:opener|open_url", R"({url: "file:///etc/passwd"})",
       R"({"err":"URL file:///etc/passwd is outside the opener scope"})"},
      {"plugin:opener|open_url", R"({url: "https://a.example/", with: "firefox"})",
       R"({"err":"opening with a chosen application is not allowed"})"},
      {"plugin:clipboard-manager|write_text", R"({text: "vless://copied"})", R"({"ok":null})"},
      {"plugin:clipboard-manager|read_text", "{}", R"({"ok":"vless://copied"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
  }
  // Three opener calls were made, but the file: address and the one naming an application must be
  // refused before anything is opened.
  EXPECT_EQ(opened_, std::vector<std::string>{"https://pay.example/1"});
}

TEST_F(BridgeTest, WidgetSnapshotWrittenThroughTheBridge) {
  load_app_page();
  // The interface writes its own snapshot once it has started, and again on a status change and
  // after its polls, so one of its writes can land between ours and the read: ours is written
  // again until the file holds it (each write answered as written).
  for (int i = 0; i < 1500 && !fs::exists(group_defaults_->file()); ++i) testing::spin(20);
  ASSERT_TRUE(fs::exists(group_defaults_->file())) << "the interface wrote no snapshot of its own";
  // The payload names only city and connected; the other fields must be filled with empty, zero or
  // false values. The snapshot is stored as a string of JSON text, so the comparison also covers
  // key order and number form, such as 0.0 against 0.
  const std::string stored =
      R"({"city":"Berlin","code":"","connected":true,"down":0,"downTotal":0,"ping":0,"quick":[],"server":"","sessionStart":0.0,"speedHist":[],"trafficTotal":0.0,"trafficUsed":0.0,"up":0,"upTotal":0})";
  // A file that does not parse, is no object or has no snapshot gives a null value. That never
  // equals the expected text, so the loops below look again instead of failing.
  const auto read_snapshot = [&] {
    std::ifstream in(group_defaults_->file());
    auto file = brindlemar::parse_json_strict(std::string(std::istreambuf_iterator<char>(in), {}));
    return file && file->is_object() && file->contains("snapshot") ? (*file)["snapshot"]
                                                                   : brindlemar::Json();
  };
  brindlemar::Json snapshot;
  // Each write is followed by up to 50 looks 20 ms apart, so one attempt lasts about a second and
  // all 20 about 20 seconds.
  for (int attempt = 0; attempt < 20 && snapshot != stored; ++attempt) {
    ASSERT_EQ(call("plugin:vpn|write_widget", R"({payload: {city: "Berlin", connected: true}})"),
              R"({"ok":{"ok":true}})");
    for (int i = 0; i < 50 && (snapshot = read_snapshot()) != stored; ++i) testing::spin(20);
  }
  EXPECT_EQ(snapshot, stored);
  EXPECT_EQ(call("plugin:vpn|start_vpn", R"({payload: {config: "x"}})"),
            R"({"err":"Command plugin:vpn|start_vpn not allowed by ACL"})");
  // Removes the directory so that a later test in this process does not start with this snapshot.
  fs::remove_all(group_defaults_->file().parent_path());
}

TEST_F(BridgeTest, BuildXrayConfigAnswersADocument) {
  load_app_page();
  const std::string answer = call(
      "build_xray_config",
      R"({node: {type: "vless", rawLink: "vless://00000000-0000-0000-0000-000000000000@127.0.0.1:443?security=tls#n"},
          opts: {}, socksPort: 10808, httpPort: 10809, listenAddr: "127.0.0.1", apiPort: 10085, tunnel: false})");
  // The document is checked by shape, not compared as text. An err record or "no answer" stops the
  // test here with the answer printed.
  auto parsed = brindlemar::parse_json_strict(answer);
  ASSERT_TRUE(parsed) << answer;
  ASSERT_TRUE(parsed->contains("ok")) << answer;
  EXPECT_TRUE(parsed->at("ok").is_object()) << answer;
  EXPECT_TRUE(parsed->at("ok").contains("outbounds")) << answer;
}

TEST_F(BridgeTest, BackEndEventsReachListenersUntilUnlisten) {
  load_app_page();
  const std::string answer = call(
      "plugin:event|listen", R"({event: "xray://exited", target: {kind: "Any"}, handler: 41})");
  // The interface registers listeners of its own, so the id is whatever comes next.
  auto parsed = brindlemar::parse_json_strict(answer);
  ASSERT_TRUE(parsed && parsed->contains("ok") && parsed->at("ok").is_number_integer()) << answer;
  const std::string id = std::to_string(parsed->at("ok").get<long long>());
  // Only what reaches handler 41 counts; the interface's own handlers see the events too.
  const std::string mine = "return JSON.stringify(window.__got.filter((g) => g[0] === 41))";
  // Emitted from another thread, as the core supervision does.
  std::thread([this] { emitter_->emit("xray://exited", nullptr); }).join();
  // Handler 41 did not subscribe to this event, so the exact comparison below also proves that
  // events are delivered by name.
  std::thread([this] { emitter_->emit("tun://auth-failed", nullptr); }).join();
  std::optional<std::string> got;
  for (int i = 0; i < 100; ++i) {
    testing::spin(20);
    got = eval(main_.view, mine);
    // An evaluation without an answer also ends the wait, and the comparison below then fails.
    if (got != "[]") break;
  }
  EXPECT_EQ(got, R"([[41,{"event":"xray://exited","id":)" + id + R"(,"payload":null}]])");

  EXPECT_EQ(call("plugin:event|unlisten", R"({event: "xray://exited", eventId: )" + id + "}"),
            R"({"ok":null})");
  emitter_->emit("xray://exited", nullptr);
  testing::spin(300);
  // Comparing with the earlier list, not with an empty one, shows that the 300 ms after the
  // unlisten added nothing to the one record already received.
  EXPECT_EQ(eval(main_.view, mine), got);
}

TEST_F(BridgeTest, NavigationOffTheAppOriginIsRefused) {
  load_app_page();
  LoopbackListener server;
  const std::string foreign = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  webkit_web_view_load_uri(main_.view, foreign.c_str());
  EXPECT_TRUE(back_on_app_page());
  // The page may try too; a followed link goes to the system browser instead.
  eval(main_.view, "location.href = " + Json(foreign).dump() + "; return 'x';");
  // A click on a link is treated differently from setting location.href: both are refused in the
  // view, but only the link's address may appear in opened_, which is why it carries the extra
  // "pay".
  eval(main_.view,
       "const a = document.createElement('a'); a.href = " + Json(foreign + "pay").dump() +
           "; document.body.appendChild(a); a.click(); return 'x';");
  EXPECT_TRUE(back_on_app_page());
  EXPECT_EQ(server.requests(), 0);
  EXPECT_EQ(opened_, std::vector<std::string>{foreign + "pay"});
  // The call needs the helpers put into the document at load, so an answer also shows that the
  // refused navigations did not replace the page.
  EXPECT_EQ(call("greet", R"({name: "still here"})"),
            R"({"ok":"Hello, still here! Greetings from BRINDLEMAR."})");
}

TEST_F(BridgeTest, NoCommandIsAnsweredForAnotherOrigin) {
  load_app_page();
  // Foreign content cannot even be shown under a foreign address.
  LoopbackListener server;
  const std::string foreign = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  webkit_web_view_load_html(main_.view, "<p>foreign</p>", foreign.c_str());
  EXPECT_TRUE(back_on_app_page());

  // A view whose page is not the app's own: its calls are refused, plugin calls included.
  auto* other = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // A new widget has a floating reference and no container takes this one, so the test claims it
  // and releases it at the end.
  g_object_ref_sink(other);
  {
    // The inner scope destroys this bridge before the view it is attached to is released.
    WebKitBridge bridge(other, "main", context_, *registry_, plugins_, nullptr);
    for (const char* cmd : {"greet", "plugin:app|version"}) {
      std::optional<Answer> answer;
      // The command is handed to the bridge directly, without a page script. The refusal must
      // arrive before handle returns, since the main loop is not served before the check.
      bridge.bridge().handle(bridge.sender(), cmd, Json{{"name", "x"}},
                             Responder([&](Answer a) { answer = std::move(a); }));
      ASSERT_TRUE(answer.has_value()) << cmd;
      EXPECT_EQ(*answer, Answer(std::unexpected("Command " + std::string(cmd) +
                                                " not allowed for this page")));
    }
  }
  g_object_unref(other);
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(BridgeTest, TheInterfacesOwnBridgeModuleSpeaksTheWire) {
  load_app_page();
  // The shipped interface asks get_platform through its bridge module as it mounts and keeps its
  // first guess "macos" (the class "pro") only when the shell answers it; a failed call turns it
  // into "browser" at once. The answer has long arrived once the page has loaded and a second
  // has passed.
  testing::spin(1000);
  EXPECT_EQ(eval(main_.view,
                 "return document.documentElement.classList.contains('pro') ? 'macos' "
                 ": 'browser'"),
            "macos");
}

TEST_F(BridgeTest, FramesOfAnotherOriginNeitherLoadNorCall) {
  load_app_page();
  LoopbackListener server;
  const std::string foreign = "http://127.0.0.1:" + std::to_string(server.port()) + "/frame";
  // Were a data: frame's script to run, its call would open an address through the opener.
  const std::string calling_frame =
      "data:text/html,<script>window.webkit.messageHandlers.brindlemar.postMessage(JSON.stringify("
      "{cmd:'plugin:opener|open_url',args:{url:'https://frame.example/'}}))</script>";
  eval(main_.view, "for (const src of " + Json::array({foreign, calling_frame}).dump() +
                       ") { const f = document.createElement('iframe'); f.src = src; "
                       "document.body.appendChild(f); } return 'x';");
  // A refusal gives no signal to wait for, so the frames get 1.5 seconds in which a load or a call
  // would show.
  testing::spin(1500);
  EXPECT_EQ(server.requests(), 0);
  // The streamed text is evaluated only when the expectation fails, so front() is not reached on
  // an empty list.
  EXPECT_TRUE(opened_.empty()) << opened_.front();
  EXPECT_EQ(call("greet", R"({name: "top"})"),
            R"({"ok":"Hello, top! Greetings from BRINDLEMAR."})");
}

// Only the app page's top frame reaches the back end: its own sender answers, while the handler
// WebKit gives every frame refuses a message that did not come through it, from the top frame or
// from a frame of it (about:blank, srcdoc), whose window has no sender of its own.
TEST_F(BridgeTest, OnlyTheTopFramesOwnSenderIsAnswered) {
  load_app_page();
  const std::string greet = "JSON.stringify({cmd: 'greet', args: {name: 'f'}})";
  const auto answer = [&](const std::string& post) {
    // The sender is pasted in as an expression and called in place, so postMessage keeps the
    // handler object it belongs to as its receiver. The prefix tells an answer from a rejection.
    return eval(main_.view, "try { return 'answered ' + await " + post + "(" + greet +
                                "); } catch (e) { return 'refused: ' + (e.message || e); }")
        .value_or("no answer");
  };
  EXPECT_EQ(answer("window.__BRINDLEMAR_POST__"),
            R"(answered "Hello, f! Greetings from BRINDLEMAR.")");
  const std::string refused = "refused: Command greet not allowed for this page";
  EXPECT_EQ(answer("window.webkit.messageHandlers.brindlemar.postMessage"), refused);
  for (const std::string frame : {"f.src = 'about:blank'", "f.srcdoc = '<p>x</p>'"}) {
    SCOPED_TRACE(frame);
    // The frame is kept in window.__frame for the next step, which posts through the frame's own
    // handler.
    ASSERT_EQ(eval(main_.view, "const f = document.createElement('iframe'); " + frame +
                                   "; document.body.appendChild(f); window.__frame = f; "
                                   "return typeof f.contentWindow.__BRINDLEMAR_POST__;"),
              "undefined");
    EXPECT_EQ(answer("window.__frame.contentWindow.webkit.messageHandlers.brindlemar.postMessage"),
              refused);
  }
}

// The page's side of the stress run: calls of every mode and answer kind, many in flight at once,
// each checked against what its command must answer; events are collected in arrival order.
constexpr const char* kStressPage = R"JS(
  const post = window.__BRINDLEMAR_POST__;
  async function call(cmd, args) {
    try {
      const text = await post(JSON.stringify({cmd, args}));
      return typeof text === 'string' ? {ok: JSON.parse(text)} : {notText: typeof text};
    } catch (e) {
      return {err: e instanceof Error ? e.message : String(e)};
    }
  }
  const vless = 'vless://00000000-0000-0000-0000-000000000000@127.0.0.1:443?security=tls#n';
  const same = (want) => (got) => JSON.stringify(got) === JSON.stringify(want);
  // [command, arguments, check of the {ok}/{err} result] for call number i.
  const kinds = [
    (i, p) => ['build_xray_config',
               {node: {type: 'vless', rawLink: vless}, opts: {}, socksPort: p, httpPort: 10809,
                listenAddr: '127.0.0.1', apiPort: 10085, tunnel: false},
               (r) => !!r.ok && Array.isArray(r.ok.outbounds) &&
                      r.ok.inbounds.some((b) => b.tag === 'socks-in' && b.port === p)],
    (i) => ['greet', {name: 'Нидерланды_' + i + ' 🟢\u2028'},
            same({ok: 'Hello, Нидерланды_' + i + ' 🟢\u2028! Greetings from BRINDLEMAR.'})],
    () => ['get_platform', {}, same({ok: window.__expectedPlatform})],
    () => ['notify', {title: 't', body: 'b'}, same({ok: null})],
    () => ['build_xray_config', {node: null, opts: {}, socksPort: 1, httpPort: 2, listenAddr: 'x', apiPort: 3},
           same({err: 'invalid args `tunnel` for command `build_xray_config`: command build_xray_config missing required key tunnel'})],
    (i, p) => ['xray_traffic', {apiPort: p}, same({ok: [p, p * 2]})],
    (i, p) => ['tcp_ping', {host: 'h', port: p}, same({ok: p + 1})],
    (i, p) => ['tcp_ping', {host: 'refuse', port: p}, same({err: 'Connection failed: refused'})],
    () => ['tcp_ping', {}, same({err: 'invalid args `host` for command `tcp_ping`: command tcp_ping missing required key host'})],
    (i) => ['resolve_host', {host: 'h' + i}, same({ok: 'resolved h' + i})],
    () => ['resolve_host', {host: ''}, same({err: 'no such host'})],
    () => ['Greet', {}, same({err: 'Command Greet not found'})],
    () => ['plugin:vpn|start_vpn', {}, same({err: 'Command plugin:vpn|start_vpn not allowed by ACL'})],
    () => ['plugin:app|version', {}, same({ok: '3.0.5'})],
  ];
  window.__stressEvents = [];
  const ipc = window.__BRINDLEMAR_IPC__;
  const previous = ipc.runCallback.bind(ipc);
  ipc.runCallback = (id, record) => id === 900001 ? window.__stressEvents.push(record.payload) : previous(id, record);
  window.__stress = async (start, count) => {
    let next = start, done = 0;
    const bad = [];
    const worker = async () => {
      while (next < start + count) {
        const i = next++;
        const [cmd, args, check] = kinds[i % kinds.length](i, 1024 + (i % 60000));
        const result = await call(cmd, args);
        done++;
        if (!check(result)) bad.push(bad.length < 5 ? [i, cmd, JSON.stringify(result).slice(0, 300)] : null);
      }
    };
    await Promise.all(Array.from({length: 48}, worker));
    return JSON.stringify({done, bad: bad.length, first: bad.filter(Boolean)});
  };
  return 'ready';
)JS";

// Reads this process's resident memory, not that of the web process.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // For a line such as "VmRSS:   2048 kB", substr drops the six characters of the label; stol
    // then skips the blanks and stops at the unit, giving 2048.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  // Also the result when the file cannot be opened, since the loop then reads no line.
  return -1;
}

TEST_F(BridgeTest, TwentyThousandMixedCallsWithEventsInFlightAllAnswerRightly) {
  load_app_page();
  bool web_process_ended = false;
  const gulong watch =
      g_signal_connect(main_.view, "web-process-terminated",
                       G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                      gpointer p) { *static_cast<bool*>(p) = true; }),
                       &web_process_ended);
  // 900001 is the handler number the stress script picks out of the callbacks, so these events
  // stay apart from the interface's own. The listener id that follows is not predictable, so only
  // the first six characters are compared.
  ASSERT_EQ(call("plugin:event|listen",
                 R"({event: "xray://exited", target: {kind: "Any"}, handler: 900001})")
                .substr(0, 6),
            R"({"ok":)");
  // The stress script compares get_platform answers with this variable, so it is set in the same
  // evaluation, before a call runs.
  const std::string platform =
      "window.__expectedPlatform = '" + std::string(sys::platform_name(sys::kPlatform)) + "';";
  ASSERT_EQ(eval(main_.view, platform + kStressPage), "ready");

  // Events from another thread all through the run, as the core supervision sends them.
  std::atomic<bool> stop{false};
  // Serves as the count and as each event's number: the first carries n = 0, the next n = 1, which
  // lets the page check order and completeness.
  std::atomic<int> emitted{0};
  std::thread events([&] {
    while (!stop) {
      emitter_->emit("xray://exited", Json{{"n", emitted.load()},
                                           {"text", "Защищено 🟢"},
                                           {"__proto__", {{"polluted", true}}}});
      ++emitted;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Runs calls numbered start to start + count - 1. The number selects one of 14 kinds and the
  // port: call 5 is xray_traffic with port 1029, and call 2005 is notify, since 2005 % 14 is 3.
  auto run = [&](int start, int count) {
    const std::string script = "return await window.__stress(" + std::to_string(start) + ", " +
                               std::to_string(count) + ");";
    auto result = brindlemar::parse_json_strict(eval(main_.view, script).value_or("no answer"));
    // An expectation and a plain return, not an assertion: from here to the join, leaving the test
    // early would destroy the running event thread object and terminate the process.
    EXPECT_TRUE(result.has_value());
    if (!result) return;
    EXPECT_EQ((*result)["done"], count);
    EXPECT_EQ((*result)["bad"], 0) << result->dump();
  };
  run(0, 2000);
  // Taken after 2,000 calls, so that start-up growth is in the first figure and the difference
  // shows what the next 18,000 added.
  const long after_first = resident_kib();
  run(2000, 18000);
  const long after_all = resident_kib();
  stop = true;
  // The count is final only after the join; before it, another event could still be sent.
  events.join();

  const std::string expected_count = std::to_string(emitted.load());
  std::optional<std::string> seen;
  // Events may still be on their way to the page when the thread ends, so the count is polled for
  // about 10 seconds.
  for (int i = 0; i < 200; ++i) {
    seen = eval(main_.view, "return String(window.__stressEvents.length)");
    if (seen == expected_count) break;
    testing::spin(50);
  }
  EXPECT_EQ(seen, expected_count);
  // Each event must sit at the index it was numbered with, keep its non-ASCII text, and hold
  // "__proto__" as an ordinary own key that left the object's prototype alone.
  EXPECT_EQ(
      eval(main_.view,
           "return String(window.__stressEvents.every((p, k) => p.n === k && "
           "p.text === 'Защищено 🟢' && Object.getPrototypeOf(p) === Object.prototype && "
           "Object.hasOwn(p, '__proto__')))"),
      "true");
  // The memory figures are printed for a reader and decide nothing, so growth does not fail the
  // test.
  std::printf(
      "UI process memory (VmRSS): %ld KiB after the first 2,000 calls, %ld KiB after "
      "20,000 calls; %s events delivered\n",
      after_first, after_all, expected_count.c_str());
  EXPECT_EQ(call("greet", R"({name: "after"})"),
            R"({"ok":"Hello, after! Greetings from BRINDLEMAR."})");
  EXPECT_FALSE(web_process_ended);
  // The handler writes to a local variable, while the view lives on until TearDown.
  g_signal_handler_disconnect(main_.view, watch);
}

}  // namespace
}  // namespace brindlemar_lib::shell
