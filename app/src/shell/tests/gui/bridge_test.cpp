/*
 * Drives the bridge between the web page and the C++ side in a real WebKit view. SetUp wires a
 * command registry, a plugin host and an event emitter to a Bridge on the main window, and most
 * tests then load the app's page and call commands from its script. Answers return to the page as
 * JSON text, while events travel the other way, from the emitter through the bridge to page
 * listeners. Both routes for opening addresses end in opened_, so no browser starts. The
 * navigation tests add a loopback server that should see no request.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "gui_support.h"
#include "registry/builtin_commands.h"
#include "lib/vpn_plugin.h"
#include "shell/asset_scheme.h"
#include "shell/events.h"
#include "shell/main_window.h"
#include "shell/plugins.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::shell {
namespace {

using testing::eval;
using testing::kPageHelpers;

// Counts requests on a loopback port; answers none.
class LoopbackListener {
 public:
  // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
  // back. The thread starts last because its loop needs a descriptor that is already listening.
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) break;
        // Only a request counts: the engine may open a connection speculatively.
        pollfd p{c, POLLIN, 0};
        char byte;
        // A connection that stays silent for 2000 ms is closed uncounted, so it cannot hold up the
        // loop for good. Requiring exactly one byte also leaves out a peer that closes without
        // sending, where recv returns 0.
        if (poll(&p, 1, 2000) > 0 && recv(c, &byte, 1, 0) == 1) ++connections_;
        close(c);
      }
    });
  }
  ~LoopbackListener() {
    // The flag is set before the socket is shut down, so the thread finds it set whichever way
    // accept returns. The shutdown is what wakes a blocked accept on Linux; the join would
    // otherwise wait on it.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int requests() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class BridgeTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: every test uses the same GtkApplication, while windows and
  // bridges are made anew for each.
  static void SetUpTestSuite() {
    app_ = testing::shared_app();
    ASSERT_NE(app_, nullptr) << "no display";
  }

  void SetUp() override {
    data_dir_ = fs::temp_directory_path() / ("bm-bridge-" + std::to_string(getpid()));
    context_ = generate_context();
    AppEnv env;
    env.runtime = std::make_shared<Runtime>(1, 2);
    // Commands receive the emitter now, but it gets its target only at the end of SetUp, once
    // there is a bridge to deliver to.
    env.events = emitter_;
    CommandTable table;
    register_builtin_commands(table);
    // A task command standing in for the later modules' ones.
    table.blocking("resolve_host", [](const AppEnv&, const Args& args) -> Answer {
      return Json("resolved " + args.text("host"));
    });
    registry_ = std::make_unique<CommandRegistry>(env, std::move(table));
    // Takes a function and not a pointer, because bridge_ is still null here and is created
    // further down. The lookup happens when the plugin asks for it.
    plugins_.add("event", make_event_plugin([this] { return bridge_.get(); }));
    plugins_.add("app", make_app_plugin(context_));
    // Records the address instead of opening it. The bridge's own callback, for followed links,
    // appends to the same list, so a test sees both routes in call order.
    plugins_.add("opener",
                 make_opener_plugin(context_.opener_scope,
                                    [this](const std::string& url) { opened_.push_back(url); }));
    plugins_.add("clipboard-manager", make_clipboard_plugin());
    plugins_.add("vpn", make_vpn_plugin(group_defaults_, env.runtime));
    main_ = create_main_window(app_, data_dir_);
    bridge_ = std::make_unique<Bridge>(main_.view, "main", context_, *registry_, plugins_,
                                       [this](const std::string& url) { opened_.push_back(url); });
    emitter_->set_target([this](std::string_view e, const Json& p) { bridge_->emit(e, p); });
  }

  // The order matters. The emitter's target dereferences bridge_, so it is cleared before the
  // bridge goes, and the bridge goes before the window whose view it was built on.
  void TearDown() override {
    emitter_->set_target(nullptr);
    registry_->env().runtime->stop();
    bridge_.reset();
    if (main_.window) gtk_widget_destroy(GTK_WIDGET(main_.window));
    fs::remove_all(data_dir_);
  }

  void load_app_page() {
    gtk_widget_show_all(GTK_WIDGET(main_.window));
    load_main_page(main_);
    ASSERT_TRUE(testing::wait_for_load(main_.view, 60));
    // Evaluating the helpers is part of loading: call() relies on window.__calls, and a page's
    // script state does not outlive its document.
    ASSERT_EQ(eval(main_.view, std::string(kPageHelpers) + "return 'ok';"), "ok");
  }

  // While the engine asks for the policy, the view shows the requested address; once refused, the
  // view is back on the app's page.
  bool back_on_app_page() {
    // The address is checked after each spin but cannot count before i = 5, that is, after the
    // sixth spin. Without that delay the old address, still shown before the navigation starts,
    // would pass as a return. After 100 rounds the answer is false.
    for (int i = 0; i < 100; ++i) {
      testing::spin(100);
      const char* uri = webkit_web_view_get_uri(main_.view);
      if (i >= 5 && uri && std::string(uri) == kAppIndexUrl) return true;
    }
    return false;
  }

  // The command name is dumped as JSON to become a quoted script string, while args_js is pasted
  // in as source, which is why callers may write object literals with unquoted keys. A failed
  // evaluation shows up as "no answer" in the comparison.
  std::string call(const std::string& cmd, const std::string& args_js = "{}") {
    return eval(main_.view,
                "return await window.__calls.call(" + Json(cmd).dump() + ", " + args_js + ");")
        .value_or("no answer");
  }

  static inline GtkApplication* app_ = nullptr;
  fs::path data_dir_;
  AppContext context_;
  std::shared_ptr<MainLoopEmitter> emitter_ = std::make_shared<MainLoopEmitter>();
  std::unique_ptr<CommandRegistry> registry_;
  PluginHost plugins_;
  MainWindow main_;
  std::unique_ptr<Bridge> bridge_;
  std::vector<std::string> opened_;
  std::shared_ptr<brindlemar_vpn::desktop::FileGroupDefaults> group_defaults_ =
      std::make_shared<brindlemar_vpn::desktop::FileGroupDefaults>(
          fs::temp_directory_path() / ("bm-group-" + std::to_string(getpid())));
};

TEST_F(BridgeTest, PageCallsReachTheRegistryAndThePlugins) {
  load_app_page();
  struct Case {
    std::string cmd, args, answer;
  };
  // The rows fail at different stages. "Greet" is unknown because names are case-sensitive;
  // start_vpn is stopped by the grants; write_widget without a payload passes the grants and is
  // rejected by the command itself. Order matters for the clipboard rows, since read_text expects
  // what write_text has just stored.
  const Case cases[] = {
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
      {"plugin:vpn|write_widget", R"({payload: {serverCode: "DE", ping: 40}})", R"({"ok":{"ok":true}})"},
      {"plugin:vpn|vpn_status", "{}", R"({"err":"Command plugin:vpn|vpn_status not allowed by ACL"})"},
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
  // Three rows call open_url, but only the accepted one may reach the callback; the refused scheme
  // and the chosen application must leave no trace here.
  EXPECT_EQ(opened_, std::vector<std::string>{"https://pay.example/1"});
}

TEST_F(BridgeTest, WidgetSnapshotWrittenThroughTheBridge) {
  load_app_page();
  EXPECT_EQ(call("plugin:vpn|write_widget", R"({payload: {city: "Berlin", connected: true}})"),
            R"({"ok":{"ok":true}})");
  // Compared as text, so key order and number form count: sessionStart is 0.0 while ping is 0.
  // Only city and connected were sent; the rest are the defaults filled in for absent fields.
  const std::string stored = R"({"city":"Berlin","code":"","connected":true,"down":0,"downTotal":0,"ping":0,"quick":[],"server":"","sessionStart":0.0,"speedHist":[],"trafficTotal":0.0,"trafficUsed":0.0,"up":0,"upTotal":0})";
  auto file = brindlemar::parse_json_strict([&] {
    std::ifstream in(group_defaults_->file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  ASSERT_TRUE(file.has_value());
  // The snapshot is kept as a string that itself contains JSON, not as a nested object, hence the
  // comparison with a plain string.
  EXPECT_EQ((*file)["snapshot"], stored);
  EXPECT_EQ(call("plugin:vpn|start_vpn", R"({payload: {config: "x"}})"),
            R"({"err":"Command plugin:vpn|start_vpn not allowed by ACL"})");
  // TearDown removes only data_dir_, and the group file lives in a folder of its own.
  fs::remove_all(group_defaults_->file().parent_path());
}

TEST_F(BridgeTest, BuildXrayConfigAnswersADocument) {
  load_app_page();
  const std::string answer = call(
      "build_xray_config",
      R"({node: {type: "vless", rawLink: "vless://00000000-0000-0000-0000-000000000000@127.0.0.1:443?security=tls#n"},
          opts: {}, socksPort: 10808, httpPort: 10809, listenAddr: "127.0.0.1", apiPort: 10085, tunnel: false})");
  auto parsed = brindlemar::parse_json_strict(answer);
  ASSERT_TRUE(parsed) << answer;
  // Asserted because at("ok") throws when the answer carries "err" instead.
  ASSERT_TRUE(parsed->contains("ok")) << answer;
  // The configuration must arrive as a JSON object, not as a string the page would have to parse
  // again.
  EXPECT_TRUE(parsed->at("ok").is_object()) << answer;
  EXPECT_TRUE(parsed->at("ok").contains("outbounds")) << answer;
}

TEST_F(BridgeTest, BackEndEventsReachListenersUntilUnlisten) {
  load_app_page();
  // Two numbers are in play: 41 is the handler chosen by the page, and 1 is the listener id the
  // bridge side returns, needed later to unlisten.
  const std::string id = call("plugin:event|listen",
                              R"({event: "xray://exited", target: {kind: "Any"}, handler: 41})");
  ASSERT_EQ(id, R"({"ok":1})");
  // Emitted from another thread, as the core supervision does.
  std::thread([this] { emitter_->emit("xray://exited", nullptr); }).join();
  // Nobody listens for this one. Joining each thread before going on fixes the order of the two
  // emits.
  std::thread([this] { emitter_->emit("tun://auth-failed", nullptr); }).join();
  std::optional<std::string> got;
  // Delivery needs the main loop to run, so the test spins and polls until the page has recorded
  // something, for at most 100 rounds.
  for (int i = 0; i < 100; ++i) {
    testing::spin(20);
    got = eval(main_.view, "return JSON.stringify(window.__got)");
    if (got != "[]") break;
  }
  // Each entry pairs the handler with the event, so the single one here shows that 41 was called
  // with listener id 1 and that the second event was not delivered.
  EXPECT_EQ(got, R"([[41,{"event":"xray://exited","id":1,"payload":null}]])");

  EXPECT_EQ(call("plugin:event|unlisten", R"({event: "xray://exited", eventId: 1})"),
            R"({"ok":null})");
  emitter_->emit("xray://exited", nullptr);
  // An event that must not arrive can only be shown by giving the loop time to deliver it; the
  // count then stays at 1.
  testing::spin(300);
  EXPECT_EQ(eval(main_.view, "return String(window.__got.length)"), "1");
}

TEST_F(BridgeTest, NavigationOffTheAppOriginIsRefused) {
  load_app_page();
  LoopbackListener server;
  const std::string foreign = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  // First attempt of three, made by the host side; the script's location change and the clicked
  // link follow below.
  webkit_web_view_load_uri(main_.view, foreign.c_str());
  EXPECT_TRUE(back_on_app_page());
  // The page may try too; a followed link goes to the system browser instead.
  eval(main_.view, "location.href = " + Json(foreign).dump() + "; return 'x';");
  eval(main_.view,
       "const a = document.createElement('a'); a.href = " + Json(foreign + "pay").dump() +
           "; document.body.appendChild(a); a.click(); return 'x';");
  EXPECT_TRUE(back_on_app_page());
  // The refusal has to come before any network traffic, not after a response.
  EXPECT_EQ(server.requests(), 0);
  // Only the clicked link is handed on. The load from the host side and the location change are
  // dropped, which is why the link carries "pay" to tell it apart.
  EXPECT_EQ(opened_, std::vector<std::string>{foreign + "pay"});
  // The app's page still has to be able to call commands after all three attempts.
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
  // A new widget has a floating reference; sinking it makes the test the owner, matched by the
  // unref at the end.
  g_object_ref_sink(other);
  {
    // Same label, context, registry and plugins as the working bridge, so the page is the only
    // difference. The inner block destroys this bridge before its view is released.
    Bridge bridge(other, "main", context_, *registry_, plugins_, nullptr);
    for (const char* cmd : {"greet", "plugin:app|version"}) {
      std::optional<Answer> answer;
      // Calls the bridge directly, without a page script. The answer is checked with no spinning
      // in between, so the refusal must be given before handle returns.
      bridge.handle(cmd, Json{{"name", "x"}}, Responder([&](Answer a) { answer = std::move(a); }));
      ASSERT_TRUE(answer.has_value()) << cmd;
      EXPECT_EQ(*answer, Answer(std::unexpected("Command " + std::string(cmd) +
                                                " not allowed for this page")));
    }
  }
  g_object_unref(other);
  EXPECT_EQ(server.requests(), 0);
}

}  // namespace
}  // namespace brindlemar_lib::shell
