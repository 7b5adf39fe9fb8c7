// The bridge's policy without a web view or a display: a page that records callbacks, replies
// that record answers, and plugins that record the calls that reach them.
#include <brindlemar/json.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "registry/builtin_commands.h"
#include "registry/page_channel.h"
#include "registry/runtime.h"
#include "shell/bridge.h"
#include "sys/platform.h"

namespace brindlemar_lib::shell {
namespace {

// The address of the app's own page, used as the default sender and as the fake page's starting
// URL.
constexpr const char* kIndex = "brindlemar-app://localhost/index.html";

// Stands where the web view would be. Tests change `url` to act as another document and read
// `callbacks` to see what the bridge sent, in order.
struct FakePage final : BridgePage {
  std::string url = kIndex;
  std::vector<std::pair<std::uint64_t, std::string>> callbacks;
  std::string current_url() const override { return url; }
  void run_callback(std::uint64_t callback, const std::string& record_json) override {
    callbacks.emplace_back(callback, record_json);
  }
};

// "ok:" + the answer's JSON text, or "err:" + the error text; waits for task answers.
class RecordingReply final : public BridgeReply {
 public:
  void value(std::string json_text) override { set("ok:" + json_text); }
  void error(std::string text) override { set("err:" + text); }
  std::string wait() {
    // Answers may come from another thread, so the fields are guarded by the mutex. The predicate
    // also covers an answer that came before the wait began; after 30 seconds without one the text
    // is "no answer".
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(30), [this] { return answer_.has_value(); });
    return answer_.value_or("no answer");
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void set(std::string answer) {
    std::lock_guard lock(mutex_);
    // Counted apart from the stored answer, because a second answer would overwrite the first and
    // go unnoticed.
    ++count_;
    answer_ = std::move(answer);
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> answer_;
  int count_ = 0;
};

class BridgePolicyTest : public ::testing::Test {
 protected:
  BridgePolicyTest() {
    for (const char* name : {"app", "event", "window", "deep-link", "opener", "clipboard-manager",
                             "notification", "barcode-scanner", "vpn"}) {
      // Each recorder accepts whatever command reaches it, so a refusal seen in a test comes from
      // the bridge and not from the plugin. `name` points to a string literal and stays valid for
      // as long as the handlers do.
      plugins_.add(name, [this, name](PluginCall call) {
        const std::string key = "plugin:" + std::string(name) + "|" + call.command;
        reached_.push_back(key);
        call.respond(Json(key));
        return true;
      });
    }
  }

  // Sends one message, waits for its answer and checks that exactly one had been given by then.
  // The default sender is the app's page in its top frame.
  std::string send(const std::string& message, BridgeSender sender = {kIndex, true}) {
    auto reply = std::make_shared<RecordingReply>();
    bridge_.receive(sender, message, reply);
    std::string answer = reply->wait();
    EXPECT_EQ(reply->count(), 1) << message;
    return answer;
  }
  // The same arguments go with every command: greet needs the name, and the recorders ignore it.
  std::string call(const std::string& cmd, BridgeSender sender = {kIndex, true}) {
    return send(brindlemar::dump_json(Json{{"cmd", cmd}, {"args", {{"name", "Ann"}}}}), sender);
  }

  static CommandTable builtin_table() {
    CommandTable table;
    register_builtin_commands(table);
    return table;
  }

  // The order of the members matters: the bridge is built from the ones above it, so it comes last
  // and is destroyed first. The plugins are added in the constructor's body, after the bridge
  // exists, so the bridge must look them up when a call arrives.
  FakePage page_;
  AppContext context_ = generate_context();
  CommandRegistry registry_{AppEnv{}, builtin_table()};
  PluginHost plugins_;
  std::vector<std::string> reached_;
  std::vector<std::string> opened_;
  Bridge bridge_{page_,     "main",   context_,
                 registry_, plugins_, [this](const std::string& url) { opened_.push_back(url); }};
};

TEST_F(BridgePolicyTest, OnlyTheAppsOwnTopDocumentIsAnswered) {
  const std::string greeting = R"(ok:"Hello, Ann! Greetings from BRINDLEMAR.")";
  struct Case {
    BridgeSender sender;
    bool answered;
  };
  // A sender is answered when it is the top frame and its URL has the app's scheme and exactly the
  // host `localhost`; path, query and fragment are free. A port, a user part, a longer host or a
  // missing `//` makes it another origin.
  const Case cases[] = {
      {{kIndex, true}, true},
      {{"brindlemar-app://localhost", true}, true},
      {{"brindlemar-app://localhost/index.html?x=1#/settings", true}, true},
      // A frame inside the page, of the app's origin or another.
      {{kIndex, false}, false},
      {{"https://evil.example/", false}, false},
      // Foreign origins.
      {{"http://127.0.0.1:1420/", true}, false},
      {{"https://evil.example/index.html", true}, false},
      {{"file:///usr/share/brindlemar/index.html", true}, false},
      {{"data:text/html,<script>postMessage(1)</script>", true}, false},
      {{"blob:brindlemar-app://localhost/0b6a3f52-7d1e-4a8e-9d35-1c1f6a9d2e41", true}, false},
      {{"about:blank", true}, false},
      {{"", true}, false},
      // Look-alikes of the app's origin.
      {{"brindlemar-app://localhost.evil/index.html", true}, false},
      {{"brindlemar-app://localhost:8080/index.html", true}, false},
      {{"brindlemar-app://localhost@evil.example/", true}, false},
      {{"brindlemar-app://evil.example/localhost/", true}, false},
      {{"brindlemar-app://localhostx/", true}, false},
      {{"brindlemar-app:localhost/index.html", true}, false},
      {{"brindlemar-app://localhost%2Eevil/", true}, false},
  };
  for (const auto& c : cases) {
    // One application command and one plugin command for each sender, because the sender rule must
    // hold for both kinds, while grants concern plugin commands alone.
    for (const std::string cmd : {"greet", "plugin:app|version"}) {
      const std::string answer = call(cmd, c.sender);
      // This refusal speaks of the page, and so differs from the "not allowed by ACL" text given
      // when a plugin command lacks its grant.
      const std::string expected = !c.answered ? "err:Command " + cmd + " not allowed for this page"
                                   : cmd == "greet" ? greeting
                                                    : R"(ok:"plugin:app|version")";
      EXPECT_EQ(answer, expected) << c.sender.url << " top=" << c.sender.top_frame;
    }
  }
  // Only the answered senders' plugin calls ran.
  EXPECT_EQ(reached_.size(), 3u);
}

TEST_F(BridgePolicyTest, PluginCommandsRunOnlyWithTheirGrant) {
  struct Case {
    const char* key;
    bool granted;
  };
  // Grants go by command, not by plugin: the clipboard's text commands pass while its image and
  // clear commands do not. The last row names a plugin that was never added and still gets the
  // refusal for a missing grant, so the answer does not tell whether a plugin exists.
  const Case cases[] = {
      {"plugin:vpn|write_widget", true},
      {"plugin:vpn|start_vpn", false},
      {"plugin:vpn|stop_vpn", false},
      {"plugin:vpn|vpn_status", false},
      {"plugin:vpn|list_apps", false},
      {"plugin:vpn|cache_branding", false},
      {"plugin:vpn|apply_on_demand", false},
      {"plugin:notification|notify", false},
      {"plugin:notification|is_permission_granted", false},
      {"plugin:barcode-scanner|scan", false},
      {"plugin:clipboard-manager|read_text", true},
      {"plugin:clipboard-manager|write_text", true},
      {"plugin:clipboard-manager|read_image", false},
      {"plugin:clipboard-manager|clear", false},
      {"plugin:deep-link|get_current", true},
      {"plugin:deep-link|register", false},
      {"plugin:opener|open_url", true},
      {"plugin:window|close", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|set_title", false},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:app|version", true},
      {"plugin:unknown|x", false},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so the check below sees this call alone.
    reached_.clear();
    const std::string key = c.key;
    const std::string answer = call(key);
    if (c.granted) {
      EXPECT_EQ(answer, "ok:" + Json(key).dump()) << key;
      // A granted call must reach the plugin once, under the same plugin and command name.
      EXPECT_EQ(reached_, std::vector<std::string>{key}) << key;
    } else {
      EXPECT_EQ(answer, "err:Command " + key + " not allowed by ACL") << key;
      // The error text alone would not show that the plugin was left alone, so the record is
      // checked too.
      EXPECT_TRUE(reached_.empty()) << key;
    }
  }
}

TEST_F(BridgePolicyTest, EveryApplicationCommandReachesTheRegistryWithoutAGrant) {
  AppEnv env;
  // The table built here also holds blocking commands, so its environment gets a runtime; the
  // fixture's registry is made without one.
  env.runtime = std::make_shared<Runtime>(1, 1);
  CommandTable table;
  // Registers a body for each listed command that answers with the command's own name, so no real
  // work is done and the answer shows which body ran. The name is copied into a string that the
  // handler owns.
  for (const CommandSpec& spec : command_specs()) {
    if (spec.mode == Mode::sync) {
      table.sync(spec.name, [name = std::string(spec.name)](const AppEnv&, const Args&) -> Answer {
        return Json(name);
      });
    } else {
      table.blocking(spec.name,
                     [name = std::string(spec.name)](const AppEnv&, const Args&) -> Answer {
                       return Json(name);
                     });
    }
  }
  CommandRegistry registry(env, std::move(table));
  // A second bridge over the same page and plugins, but with this test's registry. No opener is
  // given, since nothing here navigates.
  Bridge bridge(page_, "main", context_, registry, plugins_, nullptr);
  for (const CommandSpec& spec : command_specs()) {
    const std::string name(spec.name);
    auto reply = std::make_shared<RecordingReply>();
    // The arguments are empty on purpose: a command that requires some is turned down by the
    // registry, which is proof enough that the bridge let it through.
    bridge.receive({kIndex, true},
                   brindlemar::dump_json(Json{{"cmd", name}, {"args", Json::object()}}), reply);
    const std::string answer = reply->wait();
    // Either the body ran, or the registry read its arguments: no grant was asked for.
    EXPECT_TRUE(answer == "ok:" + Json(name).dump() || answer.starts_with("err:invalid args `"))
        << name << ": " << answer;
  }
  // Stopped while the local bridge and registry still exist, as they are destroyed when the test
  // returns.
  env.runtime->stop();
}

TEST_F(BridgePolicyTest, MessagesAreJsonTextAndAnswersTooOnce) {
  struct Case {
    std::string message, answer;
  };
  // `args` may be left out, as the first row shows. `notify` here is the application's command and
  // needs no grant, unlike `plugin:notification|notify`. Names match exactly, so a capital letter
  // or a trailing space gives "not found"; the double space in that answer is the name's own.
  // Broken JSON, text after the object, an array, and a missing or non-text `cmd` share one error.
  const Case cases[] = {
      {R"({"cmd":"get_platform"})",
       "ok:\"" + std::string(sys::platform_name(sys::kPlatform)) + "\""},
      {R"({"cmd":"notify","args":{"title":"t","body":"b"}})", "ok:null"},
      // A text answer that looks like JSON stays a text.
      {R"({"cmd":"greet","args":{"name":"\"null\""}})",
       R"(ok:"Hello, \"null\"! Greetings from BRINDLEMAR.")"},
      {R"({"cmd":"greet","args":{}})",
       "err:invalid args `name` for command `greet`: command greet missing required key name"},
      {R"({"cmd":"Greet","args":{}})", "err:Command Greet not found"},
      {R"({"cmd":"greet "})", "err:Command greet  not found"},
      {"{", "err:invalid bridge message"},
      {"", "err:invalid bridge message"},
      {R"({"args":{}})", "err:invalid bridge message"},
      {R"({"cmd":7})", "err:invalid bridge message"},
      {R"(["greet"])", "err:invalid bridge message"},
      {R"({"cmd":"get_platform"} trailing)", "err:invalid bridge message"},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.message), c.answer) << c.message;
}

TEST_F(BridgePolicyTest, NavigationStaysOnTheAppAndLinksOutGoToTheOpener) {
  // `allowed` is whether the web view may go there itself; `opened` is whether the target is
  // handed to the opener instead. No row has both.
  struct Case {
    const char* target;
    NavigationKind kind;
    bool allowed;
    bool opened;
  };
  using enum NavigationKind;
  // Web, mail and phone addresses go out when the user follows a link or asks for a new window,
  // whatever the case of the scheme. The app's own page in a new window is neither shown nor sent
  // out. Other schemes, the program's deep-link scheme among them, are dropped even when clicked.
  const Case cases[] = {
      {kIndex, load, true, false},
      {"brindlemar-app://localhost/index.html#/servers", link, true, false},
      {kIndex, new_window, false, false},
      {"https://pay.example/1", link, false, true},
      {"https://pay.example/1", new_window, false, true},
      {"HTTP://pay.example/2", link, false, true},
      {"mailto:support@example.com", link, false, true},
      {"tel:+10000000000", new_window, false, true},
      // Loads the user did not ask for never leave the app, nor reach the browser.
      {"https://pay.example/3", load, false, false},
      {"http://127.0.0.1:1420/", load, false, false},
      {"file:///etc/passwd", link, false, false},
      {"file:///etc/passwd", load, false, false},
      {"data:text/html,<p>x</p>", load, false, false},
      {"blob:brindlemar-app://localhost/0b6a3f52", load, false, false},
      {"javascript:alert(1)", link, false, false},
      {"brindlemar://add/https%3A%2F%2Fsub.example", link, false, false},
      {"brindlemar-app://localhost.evil/", load, false, false},
      {"brindlemar-app://localhost.evil/", link, false, false},
      {"about:blank", load, false, false},
  };
  for (const auto& c : cases) {
    // Each row must account for its own opened URL, so the earlier ones are cleared.
    opened_.clear();
    EXPECT_EQ(bridge_.allow_navigation(c.target, c.kind), c.allowed) << c.target;
    EXPECT_EQ(opened_, c.opened ? std::vector<std::string>{c.target} : std::vector<std::string>{})
        << c.target;
  }
}

TEST_F(BridgePolicyTest, EventsReachTheCurrentPagesListenersOnly) {
  // Two listeners on one event and one on another: the emit below must make two callbacks, for 41
  // and 42, and none for 43.
  const std::uint64_t first = bridge_.listen("xray://exited", 41);
  const std::uint64_t second = bridge_.listen("xray://exited", 42);
  bridge_.listen("tray://toggle", 43);
  // A key with a special meaning in JavaScript and a text outside ASCII must both arrive as plain
  // data.
  const Json payload = {{"__proto__", {{"polluted", true}}}, {"text", "Защищено"}};
  bridge_.emit("xray://exited", payload);
  ASSERT_EQ(page_.callbacks.size(), 2u);
  EXPECT_EQ(page_.callbacks[0].first, 41u);
  // The record is compared as parsed JSON, so its key order does not matter. Its id is the one
  // that listen returned, not the callback number.
  EXPECT_EQ(Json::parse(page_.callbacks[0].second),
            (Json{{"event", "xray://exited"}, {"id", first}, {"payload", payload}}));
  EXPECT_EQ(page_.callbacks[1].first, 42u);
  EXPECT_EQ(Json::parse(page_.callbacks[1].second)["id"], second);

  page_.callbacks.clear();
  // Unlistening goes by id, so the second listener on the same event stays.
  bridge_.unlisten("xray://exited", first);
  bridge_.emit("xray://exited", nullptr);
  ASSERT_EQ(page_.callbacks.size(), 1u);
  EXPECT_EQ(page_.callbacks[0].first, 42u);

  // Not for another page, and not for the old page's listeners after a new document.
  page_.callbacks.clear();
  // No new document is announced here; the changed URL alone must keep the event back, so the
  // page's address has to be read at each emit.
  page_.url = "https://evil.example/";
  bridge_.emit("xray://exited", nullptr);
  EXPECT_TRUE(page_.callbacks.empty());
  // The URL is set back first, so the silence that follows can come only from page_replaced
  // dropping the listeners, those of both events.
  page_.url = kIndex;
  bridge_.page_replaced();
  bridge_.emit("xray://exited", nullptr);
  bridge_.emit("tray://toggle", nullptr);
  EXPECT_TRUE(page_.callbacks.empty());
}

TEST_F(BridgePolicyTest, AChannelArgumentCarriesAPluginsMessagesToThatPageCallback) {
  // Added during the test, after the bridge was built. The handler turns the `onEvent` text into a
  // channel bound to the page that made the call.
  plugins_.add("updater", [](PluginCall call) {
    auto channel = Channel::from_arg(call.args.at("onEvent"), call.to_page);
    if (!channel) return false;
    channel->send(Json{{"event", "Started"}});
    channel->send(Json{{"event", "Finished"}});
    // Closing sends a record of its own, so the page can tell the end of the stream from a pause.
    channel->close();
    call.respond(Json(nullptr));
    return true;
  });
  // "__CHANNEL__:17" names the page's callback 17, which is where the three records below must go.
  const std::string answer =
      send(brindlemar::dump_json(Json{{"cmd", "plugin:updater|download_and_install"},
                                      {"args", {{"rid", 1}, {"onEvent", "__CHANNEL__:17"}}}}));
  EXPECT_EQ(answer, "ok:null");
  // The index counts up from 0 over the channel's records, the closing one included: two messages
  // take 0 and 1, and the end takes 2. The records are compared as text, so the order of their
  // keys counts here.
  const std::vector<std::pair<std::uint64_t, std::string>> expected = {
      {17, R"({"index":0,"message":{"event":"Started"}})"},
      {17, R"({"index":1,"message":{"event":"Finished"}})"},
      {17, R"({"end":true,"index":2})"},
  };
  EXPECT_EQ(page_.callbacks, expected);
}

}  // namespace
}  // namespace brindlemar_lib::shell
