/*
 * Runs start_core and kill_core against fake programs that log their calls, pids and environment.
 * The harness gives them a clock that needs no real waiting, spare ports and threads for the
 * watchers, so a test can start a core, let it end or stop it, join the watchers and then count
 * the reported ends. Joining comes before the counting, because a watcher decides only after its
 * core has ended. Other tests use the child slot, the asset folder search and the time-out text
 * directly.
 */
#include "xray/core.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "fake_sidecars.h"
#include "testing/fake_clock.h"
#include "testing/loopback.h"

namespace brindlemar_lib::xray {
namespace {

using namespace testing;

// Three loopback ports nobody listens on, standing in for 10808, 10809 and 10085.
std::array<std::uint16_t, 3> spare_ports() {
  std::array<std::uint16_t, 3> ports{};
  std::array<int, 3> fds{};
  // All three stay bound until each is known, so they differ.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Bound but never listening, so a connection attempt to such a port is refused.
    fds[i] = brindlemar_lib::testing::bound_socket(SOCK_STREAM);
    ports[i] = brindlemar_lib::testing::port_of(fds[i]);
  }
  for (int fd : fds) close(fd);
  return ports;
}

// The application around start_core: fake sidecars, a private data folder, a clock the test
// drives, counted events and watcher tasks the test can wait for.
struct Harness {
  FakeSidecars fakes;
  // The last folder doesn't exist yet, so the start has to create it, and its mode can be checked.
  fs::path data = fresh_dir("data") / "com.brindlemar.app";
  fs::path resources = fresh_dir("resources");
  std::shared_ptr<std::atomic<int>> exited = std::make_shared<std::atomic<int>>(0);
  // Every pause ends at once: a core still running when the time is up counts as started.
  brindlemar_lib::testing::FakeClock clock;
  // Guards `tasks`, which start_core fills through run_detached and join_watchers walks through.
  std::mutex tasks_mutex;
  std::vector<std::thread> tasks;
  XrayState state;
  CoreEnv env;

  Harness() {
    env.sidecars = fakes.sidecars();
    // Reads `data` when called, so a test can point it elsewhere after the harness is built.
    env.app_data_dir = [this]() -> std::expected<fs::path, std::string> { return data; };
    // No resource folder and a fallback that doesn't exist: unless a test changes this, no asset
    // folder is found.
    env.geo = GeoLocations{std::nullopt, resources / "none"};
    // Captures its own reference to the counter, so a watcher can count without touching the
    // harness.
    env.emit_exited = [count = exited] { ++*count; };
    env.ports = spare_ports();
    // The fakes never open their ports: a core still running after this counts as started.
    env.ready_limit = std::chrono::milliseconds(300);
    env.clock = clock.clock();
    env.run_detached = [this](std::function<void()> task) {
      std::lock_guard lock(tasks_mutex);
      tasks.emplace_back(std::move(task));
    };
  }
  // The kill ends the running core, and with it the watcher's wait; joining first could block for
  // good. The threads must be joined before the vector goes, since destroying a joinable
  // std::thread terminates the program.
  ~Harness() {
    kill_core(state);
    join_watchers();
  }
  void join_watchers() {
    std::lock_guard lock(tasks_mutex);
    for (auto& t : tasks) {
      // Joined threads stay in the vector, so this test lets the destructor call the method again
      // after a test already has.
      if (t.joinable()) t.join();
    }
  }
  // Drives the start to its end on the calling thread and gives back its answer. Without `assets`,
  // the folder search in `env.geo` decides.
  std::expected<void, std::string> start(Engine engine, std::optional<std::string> assets = {},
                                         std::string config = "{\"log\":{}}") {
    return brindlemar_lib::testing::run_to_end(
        start_core(env, state, std::move(config), std::move(assets), engine));
  }
  // A time that never moves and pauses that last until something else ends them: only the
  // core's end or its open ports can end the wait for it.
  void hold_the_clock() {
    clock = brindlemar_lib::testing::FakeClock::holding();
    // The environment still has the clock taken from the old object, so it must be fetched again
    // after the swap.
    env.clock = clock.clock();
  }
};

// Runs sequences of starts, stops and cores that end on their own, and counts the events left
// over. A core that is killed, by a stop or by the next start, must add none, whichever engine it
// or its successor is.
TEST(CoreEvents, OnlyTheCurrentCoreEndingByItselfIsReported) {
  enum Step { kXrayStays, kXrayExits, kSingBoxStays, kSingBoxExits, kStop };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int events;
  };
  // Each sequence finishes with a stop or with a core that exits, so no core is left running to
  // hold up the join below.
  const std::vector<Case> cases = {
      {"a stopped core reports nothing", {kXrayStays, kStop}, 0},
      {"stop with no core running", {kStop}, 0},
      {"a core that exits by itself", {kXrayExits}, 1},
      {"a second start kills the first without an event", {kXrayStays, kXrayStays, kStop}, 0},
      {"only the second core's end counts", {kXrayStays, kXrayExits}, 1},
      {"xray replaces a running sing-box silently", {kSingBoxStays, kXrayStays, kStop}, 0},
      {"sing-box exiting by itself is reported", {kXrayStays, kSingBoxExits}, 1},
  };
  for (const auto& c : cases) {
    Harness h;
    int started_cores = 0;
    for (Step step : c.steps) {
      if (step == kStop) {
        // The generation moves by one on a stop even when no core is running, as the second case
        // shows.
        const auto before = h.state.generation->load();
        kill_core(h.state);
        EXPECT_EQ(h.state.generation->load(), before + 1) << c.what;
        continue;
      }
      const bool xray = step == kXrayStays || step == kXrayExits;
      const bool exits = step == kXrayExits || step == kSingBoxExits;
      // Ending once the start has answered: by itself, not as a failed start.
      const fs::path release = h.fakes.dir / ("release-" + std::to_string(started_cores++));
      // Written before each start, as the fake reads it when it runs. With empty settings the core
      // runs until it is killed; with RUN_WHEN it exits with status 3 once the file appears.
      h.fakes.control(xray ? "xray" : "sing-box",
                      exits ? "RUN_WHEN='" + release.string() + "'\nRUN_EXIT=3\n" : "");
      auto started = h.start(xray ? kXray : kSingBox);
      ASSERT_TRUE(started.has_value()) << c.what << ": " << started.error();
      // Created only after the start has succeeded, which makes the exit count as the core's own
      // end.
      if (exits) write_file(release, "");
    }
    // Every core has ended by now (killed or by itself) and every watcher has decided.
    std::vector<pid_t> all = h.fakes.pids("xray");
    for (pid_t p : h.fakes.pids("sing-box")) all.push_back(p);
    h.join_watchers();
    EXPECT_EQ(h.exited->load(), c.events) << c.what;
    for (pid_t p : all) EXPECT_FALSE(alive(p)) << c.what << " left pid " << p;
  }
}

TEST(CoreStart, CoreThatEndsBeforeItsPortsOpenFailsTheStart) {
  for (const Engine engine : {kXray, kSingBox}) {
    Harness h;
    // With time standing still, the limit can't pass and turn this into a successful start; the
    // core's end has to be what finishes the wait.
    h.hold_the_clock();
    const std::string name(engine.sidecar);
    h.fakes.control(name, "RUN_EXIT=1\nRUN_STDOUT='first\\nsecond\\n'\n");
    auto started = h.start(engine);
    ASSERT_FALSE(started.has_value()) << name;
    // The printed lines follow the message, each after a line break, and the last one's own line
    // break is dropped.
    EXPECT_EQ(started.error(), "Не удалось запустить " + name +
                                   ": процесс завершился до открытия портов\nfirst\nsecond");
    EXPECT_FALSE(h.state.child.occupied()) << name;
    h.join_watchers();
    // The caller has already learned of the end through the error, so an event would report it
    // twice.
    EXPECT_EQ(h.exited->load(), 0) << name;
  }
}

// The failed start shows the last twenty lines the core printed, the oldest first.
TEST(CoreStart, CoreThatEndsKeepsItsLastTwentyLines) {
  Harness h;
  h.hold_the_clock();
  std::string printed, shown;
  // Of 25 lines the first 25 - 20 = 5 are dropped, so the expected text begins at line6. The
  // doubled backslash puts a literal \n into the fake's settings, which the fake turns into a line
  // break, while `shown` holds real ones.
  for (int i = 1; i <= 25; ++i) {
    printed += "line" + std::to_string(i) + "\\n";
    if (i >= 6) shown += "\nline" + std::to_string(i);
  }
  h.fakes.control("xray", "RUN_EXIT=1\nRUN_STDOUT='" + printed + "'\n");
  auto started = h.start(kXray);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(),
            "Не удалось запустить xray: процесс завершился до открытия портов" + shown);
  h.join_watchers();
}

TEST(CoreStart, TestTimeOutTextNamesTheLimit) {
  // Whole seconds are given in seconds, so 2000 ms reads as 2; 1500 ms isn't rounded and stays in
  // milliseconds.
  const std::pair<int, const char*> cases[] = {
      {300, "Xray не завершил проверку конфигурации за 300 мс и был остановлен"},
      {1500, "Xray не завершил проверку конфигурации за 1500 мс и был остановлен"},
      {2000, "Xray не завершил проверку конфигурации за 2 с и был остановлен"},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(test_timeout_message(std::chrono::milliseconds(ms)), text) << ms;
  }
}

// Ports that open count as a started core at once, without waiting out the limit; sing-box's
// document opens no API port, so only the first two are waited for.
TEST(CoreStart, OpenPortsEndTheWait) {
  for (const Engine engine : {kXray, kSingBox}) {
    Harness h;
    // So long a limit that only the open ports can reasonably end the wait.
    h.env.ready_limit = std::chrono::hours(1);
    std::vector<std::unique_ptr<brindlemar_lib::testing::TcpListener>> listeners;
    // `engine.ports` says how many of the three ports this engine opens, so just those get a
    // listener. The listeners stand in for the core, as the fake opens none itself.
    for (std::size_t i = 0; i < engine.ports; ++i) {
      listeners.push_back(std::make_unique<brindlemar_lib::testing::TcpListener>(h.env.ports[i]));
    }
    // The port wait before the start sees them busy and goes on after its attempts; the wait for
    // the new core then pauses not once.
    ASSERT_TRUE(h.start(engine).has_value()) << engine.sidecar;
    // The vector holds kPortWaitAttempts equal pauses. One entry more would mean that the wait for
    // the new core had paused too.
    EXPECT_EQ(h.clock.waits(),
              std::vector<std::chrono::milliseconds>(kPortWaitAttempts, kPortWaitPause))
        << engine.sidecar;
  }
}

TEST(CoreEvents, StartAndStopAdvanceTheGeneration) {
  Harness h;
  EXPECT_EQ(h.state.generation->load(), 0u);
  // A start counts twice: from 0 the kill of whatever ran before makes 1 and the success makes 2.
  // The later stop makes 3.
  ASSERT_TRUE(h.start(kXray).has_value());
  EXPECT_EQ(h.state.generation->load(), 2u);  // the kill of step 1, then the start
  EXPECT_TRUE(h.state.child.occupied());
  kill_core(h.state);
  EXPECT_EQ(h.state.generation->load(), 3u);
  EXPECT_FALSE(h.state.child.occupied());
}

// A failed start empties the slot only while it still holds its own core: when a newer start has
// put its core there meanwhile, that core stays up.
TEST(ChildSlot, KillIfEndsOnlyTheChildItNames) {
  // Tests the slot alone, with a real process and no start_core.
  XrayState state;
  sys::Command sleeper("/bin/sleep");
  sleeper.arg("60");
  auto spawned = sleeper.spawn();
  ASSERT_TRUE(spawned) << spawned.error();
  const pid_t pid = spawned->second.pid();
  state.child.put(std::move(spawned->second));
  // A pid that isn't the slot's must change nothing: the handle stays and the process lives on.
  EXPECT_FALSE(state.child.kill_if(pid + 1));
  EXPECT_TRUE(state.child.occupied());
  EXPECT_TRUE(alive(pid));
  EXPECT_TRUE(state.child.kill_if(pid));
  EXPECT_FALSE(state.child.occupied());
  // The slot is empty by now, so even the right pid is answered with false.
  EXPECT_FALSE(state.child.kill_if(pid));
  sys::EventReceiver events = std::move(spawned->first);
  // Waits for the termination event, since the kill only sends the signal and the process may live
  // a moment longer.
  while (auto event = events.recv()) {
    if (std::holds_alternative<sys::Terminated>(*event)) break;
  }
  EXPECT_FALSE(alive(pid));
}

TEST(PortWait, BusyPortWaitsFortyPausesThenGoesOn) {
  // The harness replaces the ports, so the real defaults are checked here.
  EXPECT_EQ(kCorePorts, (std::array<std::uint16_t, 3>{10808, 10809, 10085}));
  // No wait for the new core: the pauses are the port wait's alone.
  Harness free_ports;
  // A limit of zero leaves no time to wait for the new core, so pauses recorded by the clock can
  // only come from the wait before the start.
  free_ports.env.ready_limit = {};
  ASSERT_TRUE(free_ports.start(kSingBox).has_value());
  EXPECT_TRUE(free_ports.clock.waits().empty());

  Harness busy;
  busy.env.ready_limit = {};
  // The lambda keeps the foreign listener open for exactly as long as the start runs. One busy
  // port of those waited for is enough to use up all the attempts.
  auto started = [&] {
    const brindlemar_lib::testing::TcpListener foreign(busy.env.ports[1]);
    return busy.start(kSingBox);
  }();
  ASSERT_TRUE(started.has_value()) << started.error();
  // 40 pauses of 50 ms are 2 seconds at most. After them the start goes ahead although the port is
  // still taken.
  EXPECT_EQ(busy.clock.waits(),
            std::vector<std::chrono::milliseconds>(40, std::chrono::milliseconds(50)));
  EXPECT_TRUE(busy.state.child.occupied());
}

TEST(StartCore, WritesTheConfigurationPrivatelyAndRunsTheEngine) {
  Harness h;
  // The text outside ASCII and the final line break show that the bytes are written unchanged.
  const std::string config = "{\"outbounds\":[{\"password\":\"секрет\"}]}\n";
  ASSERT_TRUE(h.start(kXray, std::nullopt, config).has_value());
  // Waits for both calls, the test run and the real one. The next start kills this core, perhaps
  // before the fake has noted its second call.
  const auto xray_calls = h.fakes.wait_calls("xray", 2);  // before sing-box takes the slot
  ASSERT_TRUE(h.start(kSingBox, std::nullopt, "sb").has_value());
  EXPECT_EQ(read_file(h.data / "config.json"), config);
  EXPECT_EQ(read_file(h.data / "singbox.json"), "sb");
  struct stat st {};
  ASSERT_EQ(stat(h.data.c_str(), &st), 0);
  // Only the permission bits are compared; st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* file : {"config.json", "singbox.json"}) {
    ASSERT_EQ(stat((h.data / file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  const std::string path = (h.data / "config.json").string();
  // Xray is run twice on the same file, first with -test and then for real; sing-box has no test
  // run and is called once.
  EXPECT_EQ(xray_calls,
            (std::vector<std::string>{"args: [run] [-test] [-c] [" + path + "] asset=unset",
                                      "args: [run] [-c] [" + path + "] asset=unset"}));
  EXPECT_EQ(h.fakes.wait_calls("sing-box", 1),
            (std::vector<std::string>{"args: [run] [-c] [" + (h.data / "singbox.json").string() +
                                      "] asset=unset"}));
}

TEST(StartCore, AssetFolderReachesOnlyXray) {
  struct Case {
    const char* what;
    std::optional<std::string> given;
    bool shipped;
    Engine engine;
    std::string expected;  // how the fake saw XRAY_LOCATION_ASSET
  };
  // Never starts a core; it only supplies a resource folder whose path is known before the table
  // is built. The cases share that folder, so each has to put it into the state it needs.
  Harness probe;
  const std::string shipped = (probe.resources / "assets/geo").string();
  // "asset=[]" is a variable that is set but empty, "asset=unset" one that isn't there. The given
  // folders needn't exist: they are passed on without a check.
  const std::vector<Case> cases = {
      {"empty text is used unchanged", "", true, kXray, "asset=[]"},
      {"a given folder wins", "/cache/a b", true, kXray, "asset=[/cache/a b]"},
      {"none falls back to the shipped folder", std::nullopt, true, kXray,
       "asset=[" + shipped + "]"},
      {"nothing found: not set", std::nullopt, false, kXray, "asset=unset"},
      {"sing-box never gets it", "/cache", true, kSingBox, "asset=unset"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.env.geo.resource_dir = probe.resources;
    if (c.shipped) {
      fs::create_directories(probe.resources / "assets/geo");
      // geoip.dat alone is enough for the folder to count.
      write_file(probe.resources / "assets/geo/geoip.dat", "x");
    } else {
      fs::remove_all(probe.resources / "assets");
    }
    ASSERT_TRUE(h.start(c.engine, c.given).has_value()) << c.what;
    const bool xray = c.engine.sidecar == "xray";
    // Both of Xray's runs must see the folder, since the test run reads the same configuration as
    // the real one.
    const auto calls = h.fakes.wait_calls(xray ? "xray" : "sing-box", xray ? 2 : 1);
    for (const auto& call : calls) EXPECT_TRUE(call.ends_with(" " + c.expected)) << c.what << call;
  }
}

TEST(GeoAssetDir, ResourceFolderThenDevelopmentFallbackThenNone) {
  const fs::path res = fresh_dir("res"), dev = fresh_dir("dev");
  GeoLocations where{res, dev};
  EXPECT_EQ(geo_asset_dir(where), std::nullopt);
  // geosite.dat by itself doesn't make a folder count; geoip.dat is the file that decides.
  write_file(dev / "geosite.dat", "only geosite");
  EXPECT_EQ(geo_asset_dir(where), std::nullopt);
  write_file(dev / "geoip.dat", "x");
  EXPECT_EQ(geo_asset_dir(where), dev.string());
  fs::create_directories(res / "assets/geo");
  // A link to an existing file counts, and the resource folder now wins over the fallback.
  fs::create_symlink(dev / "geoip.dat", res / "assets/geo/geoip.dat");
  EXPECT_EQ(geo_asset_dir(where), (res / "assets/geo").string());
  // One removal takes away both candidates: the fallback loses its file and the resource folder's
  // link leads nowhere.
  fs::remove(dev / "geoip.dat");  // a dangling link does not count
  EXPECT_EQ(geo_asset_dir(where), std::nullopt);
}

// Starts a healthy sing-box, breaks one thing and starts again. Whatever the step that fails, the
// answer must have the exact text, the earlier core must be gone, the slot empty and no event
// sent.
TEST(StartCore, FailuresAnswerTheirTextsAndLeaveNoCore) {
  struct Case {
    const char* what;
    // Runs after the healthy start, so it may remove programs or replace parts of the environment.
    std::function<void(Harness&)> arrange;
    Engine engine;
    std::string error;  // {sidecars} stands for the folder of the sidecars
  };
  const std::vector<Case> cases = {
      {"hung test run: ended at its time limit",
       [](Harness& h) {
         h.fakes.control("xray", "TEST_HANG=1\n");
         h.env.test_limit = std::chrono::milliseconds(300);
       },
       kXray, "Xray не завершил проверку конфигурации за 300 мс и был остановлен"},
      {"rejected test run: stdout then stderr, every line ended",
       [](Harness& h) {
         // Octal 377 is the byte 0xFF, which is never valid in UTF-8 and comes back as the
         // replacement character EF BF BD. "out" has no line break of its own and gets one, so
         // stderr begins on a new line.
         h.fakes.control("xray",
                         "TEST_EXIT=23\nTEST_STDOUT='out'\nTEST_STDERR='bad\\nline\\0377'\n");
       },
       kXray, "Xray не принял конфигурацию: out\nbad\nline\xEF\xBF\xBD\n"},
      {"rejected test run with stderr only",
       [](Harness& h) { h.fakes.control("xray", "TEST_EXIT=1\nTEST_STDERR='failed: x\\n'\n"); },
       kXray, "Xray не принял конфигурацию: failed: x\n"},
      {"missing xray: the test run's own text after the path looked at",
       [](Harness& h) { fs::remove(h.fakes.dir / "xray"); }, kXray,
       "{sidecars}/xray: No such file or directory"},
      {"missing sing-box: the start's text with the path looked at",
       [](Harness& h) { fs::remove(h.fakes.dir / "sing-box"); }, kSingBox,
       "Не удалось запустить sing-box: {sidecars}/sing-box: No such file or directory"},
      {"sing-box that cannot be run",
       [](Harness& h) {
         // Removed first because writing into the existing file would keep its execute permission;
         // the new file has none, so running it is refused.
         fs::remove(h.fakes.dir / "sing-box");
         write_file(h.fakes.dir / "sing-box", "#!/bin/sh\n");
       },
       kSingBox, "Не удалось запустить sing-box: {sidecars}/sing-box: Permission denied"},
      {"unknown program location",
       [](Harness& h) { h.env.sidecars = sys::Sidecars(std::unexpected(std::string("gone"))); },
       kXray, "Не найден движок xray: gone"},
      {"unknown program location (sing-box)",
       [](Harness& h) { h.env.sidecars = sys::Sidecars(std::unexpected(std::string("gone"))); },
       kSingBox, "Не найден движок sing-box: gone"},
      {"no data folder",
       [](Harness& h) {
         h.env.app_data_dir = []() -> std::expected<fs::path, std::string> {
           return std::unexpected(std::string("Could not determine the home directory"));
         };
       },
       kXray, "Could not determine the home directory"},
      {"data folder under a file",
       [](Harness& h) {
         write_file(h.resources / "file", "");
         // A folder below a regular file can't be created: mkdir answers ENOTDIR, and its text
         // reaches the caller unchanged.
         h.data = h.resources / "file/app";
       },
       kXray, "Not a directory"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.fakes.control("sing-box", "");
    ASSERT_TRUE(h.start(kSingBox).has_value());  // a core that the failed start must stop
    // Taken before `arrange`, while sing-box is surely the healthy one; waiting for the pid also
    // makes sure that the fake is really running.
    const pid_t previous = h.fakes.wait_pids("sing-box", 1).back();
    c.arrange(h);
    auto r = h.start(c.engine);
    ASSERT_FALSE(r.has_value()) << c.what;
    std::string error = c.error;
    // The folder differs with each harness, so the table holds a placeholder that is filled in
    // here.
    if (const auto at = error.find("{sidecars}"); at != std::string::npos) {
      error.replace(at, std::string("{sidecars}").size(), h.fakes.dir.string());
    }
    EXPECT_EQ(r.error(), error) << c.what;
    EXPECT_FALSE(h.state.child.occupied()) << c.what;
    // The watchers finish only once their cores have ended, so the pid and the event count are
    // checked after this.
    h.join_watchers();
    EXPECT_FALSE(alive(previous)) << c.what;
    EXPECT_EQ(h.exited->load(), 0) << c.what;
    for (const auto& pid : read_lines(h.fakes.dir / "xray.test-pids")) {
      // A test run that was stopped at its time limit must be gone as well, not just given up on.
      EXPECT_FALSE(alive(std::stoi(pid))) << c.what << ": the test run outlived the start";
    }
  }
}

}  // namespace
}  // namespace brindlemar_lib::xray
