/*
 * Tests the tray, window and run event handlers against fakes that record each call in order, so
 * whole sequences can be compared. The update_tray command goes through a real registry with
 * recording menu items. The exit steps run on a fixture with a fake networksetup, a lock file and,
 * in one test, real child processes. They are run twice in places, since both exit events trigger
 * them.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/run_handlers.h"
#include "proxy/system_proxy.h"
#include "proxy/tests/fake_networksetup.h"
#include "registry/registry.h"
#include "sys/child_process.h"
#include "testing/process_state.h"
#include "tray/tray_menu.h"
#include "tun/lock_file.h"
#include "xray/state.h"

namespace brindlemar_lib {
namespace {

namespace fs = std::filesystem;
using proxy::testing::FakeNetworksetup;

// A refusing item leaves its text untouched, so "initial" at the end of a test means that no text
// was ever accepted.
class RecordingItem final : public tray::TrayItem {
 public:
  explicit RecordingItem(bool fail = false) : fail_(fail) {}
  std::expected<void, std::string> set_text(const std::string& value) override {
    if (fail_) return std::unexpected(std::string("refused"));
    text = value;
    return {};
  }
  std::string text = "initial";

 private:
  bool fail_;
};

// Copies the name and the payload, since the handler passes a temporary that is gone after the
// call.
struct RecordingEmitter final : EventEmitter {
  void emit(std::string_view event, const Json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, Json>> events;
};

struct RecordingWindow final : MainWindowOps {
  void show() override { ops.push_back("show"); }
  void focus() override { ops.push_back("focus"); }
  void unminimize() override { ops.push_back("unminimize"); }
  void hide() override { ops.push_back("hide"); }
  std::vector<std::string> ops;
};

// Exit only notes the code and returns; no run events follow by themselves, so the tests send them
// by hand. The window starts as null, the case of an application without one.
struct FakeApp final : AppHandle {
  MainWindowOps* main_window() override { return window; }
  void exit(int code) override { exits.push_back(code); }
  MainWindowOps* window = nullptr;
  std::vector<int> exits;
};

// The responder writes to a local by reference, so this serves only commands that answer before
// dispatch returns. When no answer came, the fallback error keeps the empty optional from being
// read.
Answer call(const CommandRegistry& registry, const std::string& name, const Json& args) {
  std::optional<Answer> answer;
  EXPECT_TRUE(dispatch_command(registry, name, args, Responder([&](Answer a) { answer = a; })));
  EXPECT_TRUE(answer.has_value()) << name << " is synchronous";
  return answer.value_or(std::unexpected(std::string("no answer")));
}

TEST(TrayMenu, EightEntriesWithTheirTextsFlagsAndSeparators) {
  struct Row {
    const char* id;
    const char* text;
    bool enabled;
    bool separator;
  };
  // The first three entries are disabled because they only show state. A separator has neither id
  // nor text, and is not enabled.
  const Row expected[] = {
      {"status", "\xE2\x9A\xAA  Не защищено", false, false},
      {"server", "Сервер не выбран", false, false},
      {"speed", "\xE2\x86\x93 \xE2\x80\x94   \xE2\x86\x91 \xE2\x80\x94", false, false},
      {"", "", false, true},
      {"toggle", "Подключиться", true, false},
      {"", "", false, true},
      {"show", "Показать окно", true, false},
      {"quit", "Выйти", true, false},
  };
  const auto menu = tray::tray_menu();
  // Stops here on a different size, because the loop below indexes the expected rows by the menu's
  // length.
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].id, expected[i].id);
    EXPECT_EQ(menu[i].text, expected[i].text);
    EXPECT_EQ(menu[i].enabled, expected[i].enabled);
    EXPECT_EQ(menu[i].separator, expected[i].separator);
  }
}

TEST(UpdateTray, ChangesTheFourTextsOnlyOnceTheItemsExist) {
  AppEnv env;
  CommandTable table;
  tray::register_commands(table);
  // The states are shared between this environment and the registry's, which is why items added
  // further down are seen by later calls.
  CommandRegistry registry(env, std::move(table));
  const Json args = {{"status", "🟢  Защищено"},
                     {"server", "NL-1"},
                     {"speed", "↓ 1 KB/s"},
                     {"toggleLabel", "Отключиться"}};

  // Before the tray exists: null, nothing to change.
  EXPECT_EQ(call(registry, "update_tray", args), Answer(Json(nullptr)));

  auto status = std::make_shared<RecordingItem>();
  // Placed second, so that a failure here has items both before and after it.
  auto server = std::make_shared<RecordingItem>(/*fail=*/true);
  auto speed = std::make_shared<RecordingItem>();
  auto toggle = std::make_shared<RecordingItem>();
  env.states->manage<tray::TrayItems>(tray::TrayItems{status, server, speed, toggle});

  // A missing argument rejects the call before any text changes.
  Json partial = args;
  partial.erase("toggleLabel");
  EXPECT_EQ(call(registry, "update_tray", partial),
            Answer(std::unexpected(std::string(
                "invalid args `toggleLabel` for command `update_tray`: command update_tray "
                "missing required key toggleLabel"))));
  // The status would be the first to change; that it did not shows that all arguments are read
  // before any text is set.
  EXPECT_EQ(status->text, "initial");

  // A failed set (server) does not stop the later ones.
  EXPECT_EQ(call(registry, "update_tray", args), Answer(Json(nullptr)));
  EXPECT_EQ(status->text, "🟢  Защищено");
  // The refused text stays as it was although the command answered null: the failure is not passed
  // on to the caller.
  EXPECT_EQ(server->text, "initial");
  EXPECT_EQ(speed->text, "↓ 1 KB/s");
  EXPECT_EQ(toggle->text, "Отключиться");

  // Empty texts are texts like any other: each item is emptied.
  const Json empty = {{"status", ""}, {"server", ""}, {"speed", ""}, {"toggleLabel", ""}};
  // The server item still refuses, so only the other three are looked at.
  EXPECT_EQ(call(registry, "update_tray", empty), Answer(Json(nullptr)));
  EXPECT_EQ(status->text, "");
  EXPECT_EQ(speed->text, "");
  EXPECT_EQ(toggle->text, "");
}

TEST(TrayMenuEvent, QuitShowToggleAndOtherIds) {
  AppEnv env;
  auto emitter = std::make_shared<RecordingEmitter>();
  env.events = emitter;
  RecordingWindow window;
  FakeApp app;

  // Without a window "show" does nothing.
  on_tray_menu_event(app, env, "show");
  app.window = &window;
  on_tray_menu_event(app, env, "show");
  EXPECT_EQ(window.ops, (std::vector<std::string>{"show", "focus"}));

  on_tray_menu_event(app, env, "toggle");
  on_tray_menu_event(app, env, "toggle");
  ASSERT_EQ(emitter->events.size(), 2u);
  for (const auto& [event, payload] : emitter->events) {
    EXPECT_EQ(event, "tray://toggle");
    EXPECT_TRUE(payload.is_null());
  }

  // Ids are compared exactly: "Quit" differs in case and "quit " by a space, so neither exits.
  // "status" is a menu entry without an action.
  for (const char* other : {"status", "Quit", "quit ", ""}) on_tray_menu_event(app, env, other);
  EXPECT_TRUE(app.exits.empty());
  // Still the two calls from the single "show"; neither the toggles nor the unknown ids touched
  // the window.
  EXPECT_EQ(window.ops.size(), 2u);

  on_tray_menu_event(app, env, "quit");
  EXPECT_EQ(app.exits, std::vector<int>{0});
}

TEST(WindowAndRunEvents, CloseHidesAndReopenShowsFocusesUnminimizes) {
  RecordingWindow window;
  EXPECT_FALSE(on_main_window_event(window, WindowEvent::other));
  EXPECT_TRUE(window.ops.empty());
  // True tells the caller to prevent the close, so the window is hidden and not destroyed.
  EXPECT_TRUE(on_main_window_event(window, WindowEvent::close_requested));
  EXPECT_EQ(window.ops, std::vector<std::string>{"hide"});

  AppEnv env;
  FakeApp app;
  on_run_event(app, env, RunEvent::reopen);  // no window: nothing
  app.window = &window;
  // Drops the "hide" recorded above, so that the last comparison holds only what reopening did.
  window.ops.clear();
  on_run_event(app, env, RunEvent::reopen);
  // Sent before the comparison, so the one expected list also shows that this event adds nothing.
  on_run_event(app, env, RunEvent::other);
  EXPECT_EQ(window.ops, (std::vector<std::string>{"show", "focus", "unminimize"}));
}

// Sets the platform to macOS whatever the host is, so the clean-up goes through networksetup and
// can be followed in the fake's log.
class ExitSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Our proxies on Wi-Fi, which the remembered-service pass turns off.
    const auto ours = [](const char* port) {
      return proxy::testing::proxy(true, "127.0.0.1", port);
    };
    // All three kinds of proxy start switched on and pointing at this program's ports, so each has
    // something to turn off.
    fake_.set_state(
        {{"services", {proxy::testing::service("Wi-Fi", "en0")}},
         {"proxies",
          {{"Wi-Fi",
            {{"socks", ours("10808")}, {"web", ours("10809")}, {"secure", ours("10809")}}}}}});
    env_.tools = fake_.tools();
    env_.platform = sys::Platform::macos;
    // No runtime folder in this environment: the lock lives in the data folder.
    env_.data_dir = fake_.dir() / "data";
    fs::create_directories(*env_.data_dir);
    // The file must exist beforehand, or its absence after the exit steps would prove nothing. The
    // path is an optional, and the data folder set above gives it a value.
    std::ofstream(*tun::lock_file(env_)) << "1\n";
  }

  // What the sweep asks of a machine whose one service has no proxy of ours.
  static std::vector<std::vector<std::string>> sweep_calls() {
    return {{"-listallnetworkservices"},
            {"-getsocksfirewallproxy", "Wi-Fi"},
            {"-getwebproxy", "Wi-Fi"},
            {"-getsecurewebproxy", "Wi-Fi"}};
  }

  // Picks the state changes out of the log by shape: {"-setwebproxystate", "Wi-Fi", "off"} has
  // three parts and is kept, {"-getwebproxy", "Wi-Fi"} has two and is dropped.
  std::vector<std::vector<std::string>> off_calls() const {
    std::vector<std::vector<std::string>> result;
    for (const auto& c : fake_.calls()) {
      if (c.size() == 3 && c[2] == "off") result.push_back(c);
    }
    return result;
  }

  FakeNetworksetup fake_;
  AppEnv env_;
};

TEST_F(ExitSteps, TurnTheRememberedServiceOffAndDeleteTheLockTwiceOver) {
  // A remembered service is turned off directly, without first asking which services exist.
  env_.states->manage<proxy::ProxyMemory>().remember("Wi-Fi");
  FakeApp app;
  on_run_event(app, env_, RunEvent::exit_requested);
  const std::vector<std::vector<std::string>> offs = {
      {"-setsocksfirewallproxystate", "Wi-Fi", "off"},
      {"-setwebproxystate", "Wi-Fi", "off"},
      {"-setsecurewebproxystate", "Wi-Fi", "off"},
  };
  EXPECT_EQ(off_calls(), offs);
  EXPECT_FALSE(fs::exists(*tun::lock_file(env_)));

  // The second pass (exit) finds nothing remembered and sweeps: the fake's proxies are off, so
  // no further state change; nothing fails.
  fake_.clear_log();
  on_run_event(app, env_, RunEvent::exit);
  EXPECT_TRUE(off_calls().empty());
  // Compares the whole log, not just the changes: the second pass reads each proxy, finds it off
  // and leaves it alone.
  EXPECT_EQ(fake_.calls(), sweep_calls());
}

TEST_F(ExitSteps, BeforeSetupTheCleanUpAndLockDeletionStillRun) {
  // Exit can be requested before setup has filled the environment, so the steps must cope with
  // neither states nor an emitter.
  env_.states.reset();
  env_.events.reset();
  FakeApp app;
  on_run_event(app, env_, RunEvent::exit_requested);
  EXPECT_FALSE(fs::exists(*tun::lock_file(env_)));
  // Nothing is remembered, so the sweep runs and turns off the proxies that are ours.
  const std::vector<std::vector<std::string>> swept = {
      {"-listallnetworkservices"},
      {"-getsocksfirewallproxy", "Wi-Fi"},
      {"-setsocksfirewallproxystate", "Wi-Fi", "off"},
      {"-getwebproxy", "Wi-Fi"},
      {"-setwebproxystate", "Wi-Fi", "off"},
      {"-getsecurewebproxy", "Wi-Fi"},
      {"-setsecurewebproxystate", "Wi-Fi", "off"},
  };
  // Each read is followed at once by its own switch-off, because the fake reports every proxy as
  // on and ours.
  EXPECT_EQ(fake_.calls(), swept);
}

// A networksetup that never answers holds the exit up only until its limit, and is ended.
TEST_F(ExitSteps, HungToolEndsAtItsLimit) {
  const fs::path dir = fake_.dir() / "hung";
  fs::create_directories(dir);
  // The shell writes its own pid, and exec then keeps that pid for the sleep, so the number in the
  // file is that of the process that hangs.
  std::ofstream(dir / "networksetup")
      << "#!/bin/sh\necho $$ >> " << (dir / "pids").string() << "\nexec sleep 600\n";
  fs::permissions(dir / "networksetup", fs::perms::owner_all);
  env_.states->manage<proxy::ProxyMemory>().remember("Wi-Fi");
  // Replaces the fake's tools with the hanging one and a limit of 200 ms, far below the 600
  // seconds it would sleep.
  env_.tools = sys::ToolPath(dir, std::chrono::milliseconds(200));
  run_exit_steps(env_);
  EXPECT_FALSE(fs::exists(*tun::lock_file(env_)));
  std::ifstream pids(dir / "pids");
  int runs = 0;
  for (pid_t pid; pids >> pid; ++runs) {
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie would still answer
    // 0, so -1 means that the tool was ended and reaped too.
    EXPECT_EQ(::kill(pid, 0), -1) << pid;
  }
  // Without this an empty pid file would let the loop above pass with nothing checked.
  EXPECT_GT(runs, 0);
}

// The state of pid as the kernel reports it; 'X' once it is gone.
char state_or_gone(pid_t pid) {
  return brindlemar_lib::testing::process_state(pid).value_or('X');
}

TEST_F(ExitSteps, KillBothChildrenWithoutWaitingAndKeepTheGeneration) {
  auto& core = env_.states->manage<xray::XrayState>();
  auto& korvantide = env_.states->manage<xray::KorvantideState>();
  // A recognisable value, so that any change to the counter by the exit steps would show below.
  core.generation->store(7);
  std::vector<pid_t> pids;
  for (auto* slot : {&core.child, &korvantide.child}) {
    auto spawned = sys::Command("/bin/sleep").arg("600").spawn();
    ASSERT_TRUE(spawned) << spawned.error();
    // Read before the move, after which the child belongs to the slot.
    pids.push_back(spawned->second.pid());
    slot->put(std::move(spawned->second));
  }
  FakeApp app;
  on_run_event(app, env_, RunEvent::exit_requested);
  // The slots are empty as soon as the handler returns, while the processes themselves may need a
  // moment longer.
  EXPECT_FALSE(core.child.occupied());
  EXPECT_FALSE(korvantide.child.occupied());
  EXPECT_EQ(core.generation->load(), 7u);
  for (pid_t pid : pids) {
    // Waits up to 500 times 10 ms, about five seconds, because the kill is sent without waiting
    // for its effect.
    for (int i = 0; i < 500 && state_or_gone(pid) != 'X' && state_or_gone(pid) != 'Z'; ++i) {
      usleep(10'000);
    }
    const char state = state_or_gone(pid);
    // A zombie is accepted: the killed process is a child of this test and keeps its entry until
    // someone reaps it.
    EXPECT_TRUE(state == 'X' || state == 'Z') << pid << " is " << state;
  }
  on_run_event(app, env_, RunEvent::exit);  // empty slots: nothing fails
}

}  // namespace
}  // namespace brindlemar_lib
