// The module's commands through the real registry: argument reading, answers and the event.
#include "xray/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "fake_sidecars.h"
#include "registry/runtime.h"
#include "testing/command_call.h"
#include "testing/process_state.h"

namespace brindlemar_lib::xray {
namespace {

using namespace testing;

// Keeps each event as one line, the name, a space and the JSON payload. Emits may come from other
// threads, so the list is reached only under the mutex and is handed out as a copy.
class RecordingEmitter final : public EventEmitter {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + brindlemar::dump_json(payload));
    changed_.notify_all();
  }
  std::vector<std::string> so_far() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Blocks with no time limit until at least `count` events have arrived, so a test should ask
  // only for events that are sure to come.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The application around the commands: fake programs, fresh folders and a real runtime. The
// members' order matters: `children` is built from `data`, and `registry` is declared last, so it
// is destroyed before the things it works with.
struct Registry {
  FakeSidecars fakes;
  fs::path data = fresh_dir("cmd-data");
  // Lists each core until its watcher has finished.
  fs::path children = data / "children.json";
  std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
  AppEnv env;
  std::unique_ptr<CommandRegistry> registry;

  Registry() {
    env.data_dir = data;
    env.sidecar_dir = fakes.dir;
    env.resource_dir = fresh_dir("cmd-res");
    env.events = events;
    env.runtime = std::make_shared<Runtime>(1, 4);
    // The states are registered directly with a record in this test's own folder, so the tests can
    // follow the watchers through that file.
    register_states(*env.states, std::make_shared<sys::ChildRecord>(children));
    CommandTable table;
    register_commands(table);
    registry = std::make_unique<CommandRegistry>(env, std::move(table));
  }
  // Both stops come first, while the runtime can still serve calls. They end the children, whose
  // watchers then run out of events, and only after that is the runtime stopped.
  ~Registry() {
    call("stop_xray", Json::object());
    call("stop_korvantide", Json::object());
    env.runtime->stop();
  }
  Answer call(std::string_view name, Json args) {
    return brindlemar_lib::testing::call_command(*registry, name, std::move(args));
  }
  // True once every started core's watcher has finished, within a generous time.
  bool watchers_finished() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A watcher removes its pid from the record after its watch has returned, so an empty list
    // means that their work is over, including any event they had to send.
    while (read_file(children) != "[]") {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

TEST(XrayCommands, ArgumentsAreReadAsTheTableSays) {
  Registry r;
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  // One case per kind of mistake: a missing key, a negative number for an unsigned argument and a
  // string in place of a number. The last two give only the start of the message, which is why the
  // check below compares prefixes.
  const std::vector<Case> cases = {
      {"start_xray", Json::object(),
       "invalid args `configJson` for command `start_xray`: command start_xray missing required "
       "key "
       "configJson"},
      {"start_korvantide",
       {{"server", "s:1"},
        {"token", ""},
        {"serverName", ""},
        {"cc", "cubic"},
        {"maxStreams", -1},
        {"listen", "127.0.0.1:1"}},
       "invalid args `maxStreams` for command `start_korvantide`: "},
      {"xray_traffic",
       {{"apiPort", "10085"}},
       "invalid args `apiPort` for command `xray_traffic`: "},
  };
  for (const auto& c : cases) {
    auto answer = r.call(c.name, c.args);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
}

// A core that ends before its ports open (it could not bind them, say) fails the start with its
// last output lines; its end is that answer, not an event.
TEST(XrayCommands, CoreThatEndsBeforeItsPortsOpenFailsTheStart) {
  Registry r;
  // The fake core prints one line and ends with status 1 without opening a port.
  r.fakes.control(
      "xray", "RUN_EXIT=1\nRUN_STDOUT='listen tcp 127.0.0.1:10808: address already in use\\n'\n");
  auto answer = r.call("start_xray", {{"configJson", "{}"}, {"assetDir", nullptr}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("Не удалось запустить xray: ")) << answer.error();
  EXPECT_NE(answer.error().find("\nlisten tcp 127.0.0.1:10808: address already in use"),
            std::string::npos)
      << answer.error();
  // The failed start must also have emptied the slot, or a dead core would count as running.
  EXPECT_FALSE(r.env.states->manage<XrayState>().child.occupied());
  // The watchers have to be done before the events are looked at; otherwise an event sent late
  // would go unnoticed.
  ASSERT_TRUE(r.watchers_finished());
  EXPECT_TRUE(r.events->so_far().empty());
  // The configuration stays on disk although the start failed, as it is written before the core
  // runs.
  EXPECT_EQ(read_file(r.data / "config.json"), "{}");
  EXPECT_TRUE(r.fakes.calls("xray")[0].ends_with("asset=unset"));
}

TEST(XrayCommands, KorvantideAndTrafficAnswers) {
  Registry r;
  // A null brutalBps reads as no value, so the expected line has 12 arguments: five pairs that are
  // always there and -server-name with its value, but no -brutal-bps.
  EXPECT_EQ(r.call("start_korvantide", {{"server", "h:443"},
                                        {"token", "t"},
                                        {"serverName", "sni"},
                                        {"cc", "brutal"},
                                        {"maxStreams", 256},
                                        {"brutalBps", nullptr},
                                        {"listen", "127.0.0.1:10820"}}),
            Json(nullptr));
  // The start answers without waiting for the client, so the test waits until the fake has noted
  // its call.
  EXPECT_EQ(r.fakes.wait_calls("korvantide-client", 1)[0],
            "args: [-listen] [127.0.0.1:10820] [-server] [h:443] [-token] [t] [-max-streams] [256] "
            "[-cc] [brutal] [-server-name] [sni]");
  EXPECT_EQ(r.call("stop_korvantide", Json::object()), Json(nullptr));

  r.fakes.control(
      "xray",
      R"(STATS_STDOUT='{"stat":[{"name":"outbound>>>proxy>>>traffic>>>uplink","value":5}]}')");
  // The fake reports only an uplink counter of 5; the downlink is absent from its answer and
  // counts as 0.
  EXPECT_EQ(r.call("xray_traffic", {{"apiPort", 10085}}), Json::parse("[5,0]"));
  // The answer names the folder it looked in: assets/geo of the program's resource folder.
  EXPECT_EQ(r.call("ensure_geo_assets", Json::object()),
            Answer(std::unexpected("no geo assets: geoip.dat and geosite.dat not found in " +
                                   (r.env.resource_dir / "assets/geo").string())));
  // Stopping is no error when no core was started.
  EXPECT_EQ(r.call("stop_xray", Json::object()), Json(nullptr));
}

}  // namespace
}  // namespace brindlemar_lib::xray

namespace brindlemar_lib::xray {
namespace {

bool still_running(pid_t pid) {
  return brindlemar_lib::testing::process_running(pid);
}

// The start-up's clean-up: a core an earlier run recorded and left running ends; this run's
// states note their cores in the same record, and without a data folder in none.
TEST(XrayStartUp, EndsTheCoresAnEarlierRunLeftAndRegistersTheStates) {
  const fs::path data = testing::fresh_dir("startup-data");
  // A shell may replace itself with the last command it is given. The trailing `true` keeps
  // `sleep` from being last, so the process keeps the very command line that is recorded for it.
  // The 30 seconds bound its life should the test fail.
  const std::vector<std::string> argv = {"/bin/sh", "-c", "sleep 30; true"};
  auto stale = sys::Command(argv[0]).arg(argv[1]).arg(argv[2]).spawn();
  ASSERT_TRUE(stale) << stale.error();
  const pid_t pid = stale->second.pid();
  // This temporary object writes the entry and is gone at once, leaving just the file, as an
  // earlier run would.
  sys::ChildRecord(data / kChildRecordFile).add(pid, argv);

  AppEnv env;
  env.data_dir = data;
  end_stale_cores_and_register_states(env);
  // Polls up to 500 times with pauses of 10 ms, about 5 seconds, because the process may take a
  // moment to disappear.
  for (int i = 0; i < 500 && still_running(pid); ++i) usleep(10000);
  EXPECT_FALSE(still_running(pid));
  ASSERT_NE(env.states->try_get<XrayState>(), nullptr);
  EXPECT_NE(env.states->try_get<XrayState>()->record, nullptr);
  EXPECT_NE(env.states->try_get<KorvantideState>()->record, nullptr);

  AppEnv without_home;
  // An unknown data folder is an error value, not an empty path. The states must be registered all
  // the same; their record is then null, which makes `recorded` hand back the watch unchanged.
  without_home.data_dir = std::unexpected(std::string("unknown path"));
  end_stale_cores_and_register_states(without_home);
  ASSERT_NE(without_home.states->try_get<XrayState>(), nullptr);
  EXPECT_EQ(without_home.states->try_get<XrayState>()->record, nullptr);
}

}  // namespace
}  // namespace brindlemar_lib::xray
