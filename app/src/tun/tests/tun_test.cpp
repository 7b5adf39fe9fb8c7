#include "tun/tun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "sys/private_files.h"
#include "testing/eventually.h"
#include "testing/fake_clock.h"
#include "testing/fakes.h"
#include "testing/process_state.h"
#include "tun/engine_trust.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace brindlemar_lib::sys {
// Names the prompt in the test listing.
void PrintTo(Platform p, std::ostream* os) {
  *os << platform_name(p);
}
}  // namespace brindlemar_lib::sys

namespace brindlemar_lib::tun {
namespace {

using brindlemar_lib::testing::kFakes;
using brindlemar_lib::testing::read_text;
const fs::path kGolden = fs::path(BM_SOURCE_DIR) / "ui/tests/golden/singbox";

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::expected<void, std::string> start(TunEnv env, std::string config) {
  return testing::run_to_end(start_tun(std::move(env), std::move(config)));
}

void stop(TunEnv env) {
  testing::run_to_end(stop_tun(std::move(env)));
}

using brindlemar_lib::testing::eventually;

// The same life cycle behind either administrator prompt: macOS's osascript, or polkit's pkexec
// running the script in a user namespace mapped to root. The suites below name the prompt in
// their parameters.
class TunFixture : public ::testing::Test {
 protected:
  virtual sys::Platform platform() const = 0;

  void SetUp() override { make_dirs("plain"); }

  void make_dirs(const std::string& flavour) {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(test, '/', '_');
    root_ = fs::temp_directory_path() / ("bm-tun-" + std::to_string(getpid()) + "-" + test);
    fs::remove_all(root_);
    test_dir_ = root_ / "t";
    tools_ = root_ / "tools";
    program_ = root_ / "program";
    locks_ = root_ / (flavour == "plain" ? "locks" : "lock dir ' \" \\ $HOME `x`");
    rd_ = root_ / "run";
    data_ = root_ / (flavour == "plain" ? "data" : "home 'q' \"dq\" \\b $x/com.brindlemar.app");
    for (const auto& d : {test_dir_, tools_, program_, locks_}) fs::create_directories(d);
    fs::copy_file(kFakes / "osascript", tools_ / "osascript");
    fs::copy_file(kFakes / "pkexec", tools_ / "pkexec");
    fs::copy_file(kFakes / "tun-pgrep", tools_ / "pgrep");
    fs::copy_file(kFakes / "tun-engine", program_ / "sing-box");
    write(tools_ / "tun.dir", test_dir_.string());
  }

  void TearDown() override {
    stop(env());
    join();
    fs::remove_all(root_);
  }

  TunEnv env() {
    TunEnv e;
    e.lock_dir = locks_;
    e.root_dir = rd_;
    e.app_data_dir = data_;
    e.program_dir = program_;
    e.tools = sys::ToolPath(tools_);
    e.platform = platform();
    e.emit = [this](const std::string& name) {
      std::lock_guard lock(mutex_);
      events_.push_back(name);
    };
    e.spawn_blocking = [this](std::function<void()> job) {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back([this, job = std::move(job)] {
        job();
        ++launches_ended_;
      });
    };
    e.clock = clock_.clock();
    e.generation = &generation_;
    return e;
  }

  // A TUN document as the interface builds it; the engine fake that runs it behaves as `mode`
  // says.
  std::string config(const std::string& mode) {
    write(tools_ / "tun.mode", mode);
    return read_text(kGolden / "tun_all_traffic.json");
  }

  void join() {
    std::vector<std::thread> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t.join();
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The control file of the prompt fake in use ("mode": refuse, delay or until; "shell").
  fs::path prompt_control(const std::string& name) {
    return tools_ / ((platform() == sys::Platform::macos ? "osascript." : "pkexec.") + name);
  }

  // The prompt stays open until release_prompt().
  void hold_prompt() {
    write(prompt_control("mode"), "until " + prompt_control("release").filename().string());
  }
  void release_prompt() { write(prompt_control("release"), ""); }

  bool engine_running() { return testing::fake_engine_running(tools_); }
  // The production ps, each call noted in tools_/ps.calls.
  void count_ps_calls() {
    write(tools_ / "ps",
          "#!/bin/sh\necho call >>'" + (tools_ / "ps.calls").string() + "'\nexec /bin/ps \"$@\"\n");
    fs::permissions(tools_ / "ps", fs::perms::owner_all);
  }
  // The id of a process that has ended and been reaped.
  static pid_t gone_pid() {
    pid_t pid = -1;
    char tru[] = "/bin/true";
    char* argv[] = {tru, nullptr};
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
    waitpid(pid, nullptr, 0);
    return pid;
  }
  // The engine runs and has recorded what it was given.
  bool launched() { return tun_status(env()) && engine_running(); }

  fs::path root_, test_dir_, tools_, program_, locks_, data_, rd_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::thread> tasks_;
  TunGeneration generation_;
  testing::FakeClock clock_;
  std::atomic<int> launches_ended_{0};
};

class Tun : public TunFixture, public ::testing::WithParamInterface<sys::Platform> {
 protected:
  sys::Platform platform() const override { return GetParam(); }
};

std::string platform_param_name(const ::testing::TestParamInfo<sys::Platform>& p) {
  return std::string(sys::platform_name(p.param));
}

TEST_P(Tun, LaunchRunsTheEngineUntilStopAndReportsNothing) {
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  EXPECT_EQ(read_text(locks_ / "brindlemar_tun.lock"), "1");
  EXPECT_EQ(read_text(data_ / "singbox-tun.json"), config("serve"));
  ASSERT_TRUE(eventually([&] { return launched(); }));
  EXPECT_TRUE(fs::exists(prompt_control("last"))) << "the platform's own prompt ran the script";
  EXPECT_TRUE(fs::exists(rd_ / "brindlemar_tun_1.pid"));
  EXPECT_TRUE(engine_running());
  EXPECT_EQ(read_text(test_dir_ / "config.seen"), config("serve"));
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  using enum fs::perms;
  EXPECT_EQ(mode(rd_ / "brindlemar_sb.log"), owner_read | owner_write) << "the log is root's alone";
  EXPECT_EQ(mode(rd_ / "brindlemar_tun_1.pid"), owner_read | owner_write | group_read | others_read)
      << "the user reads the pid file";

  stop(env());
  EXPECT_FALSE(fs::exists(locks_ / "brindlemar_tun.lock"));
  EXPECT_TRUE(eventually([&] { return !engine_running(); }));
  join();
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(rd_ / "brindlemar_tun_1.pid"));
  EXPECT_FALSE(tun_status(env()));
  EXPECT_NE(read_text(rd_ / "brindlemar_sb.log").find("started"), std::string::npos);
}

// The launch lasts as long as the engine: the tools' time limit does not apply to it. The prompt
// stays open until the test has seen it open, far longer than this limit, so a launch held to
// the limit would be ended before its script could start the engine.
TEST_P(Tun, LaunchOutlastsTheToolTimeLimit) {
  TunEnv e = env();
  e.tools = sys::ToolPath(tools_, std::chrono::milliseconds(1));
  hold_prompt();
  ASSERT_TRUE(start(e, config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(prompt_control("prompt-open")); }));
  release_prompt();
  ASSERT_TRUE(eventually([&] { return launched(); }));
  EXPECT_TRUE(engine_running());
  // Asked with the usual limit: the short one is for the launch, and ps may be slow on a busy
  // machine.
  EXPECT_TRUE(tun_status(env()));
  EXPECT_TRUE(events().empty());
}

// Refused, or (polkit) no agent that could ask: the failure comes as soon as the prompt ends.
TEST_P(Tun, RefusedPromptGivesOneAuthFailedAndRemovesTheLock) {
  std::vector<std::string> modes = {"refuse"};
  if (GetParam() == sys::Platform::linux_desktop) modes.push_back("noagent");
  for (const std::string& mode : modes) {
    SCOPED_TRACE(mode);
    write(prompt_control("mode"), mode);
    ASSERT_TRUE(start(env(), config("serve")).has_value());
    join();
    EXPECT_EQ(events(), std::vector<std::string>{"tun://auth-failed"});
    EXPECT_FALSE(fs::exists(locks_ / "brindlemar_tun.lock"));
    EXPECT_FALSE(engine_running());
    std::lock_guard lock(mutex_);
    events_.clear();
  }
}

// Linux's prompt is polkit's pkexec: without it the start answers at once, saying what is missing
// and how to get it, and launches nothing. macOS's prompt is not pkexec.
TEST_P(Tun, MissingPkexecIsNamedAtOnceOnLinux) {
  fs::remove(tools_ / "pkexec");
  TunEnv e = env();
  e.pkexec = root_ / "nowhere" / "pkexec";
  auto started = start(e, config("serve"));
  if (GetParam() == sys::Platform::macos) {
    EXPECT_TRUE(started.has_value());
    EXPECT_TRUE(eventually([&] { return launched(); }));
    return;
  }
  ASSERT_FALSE(started.has_value());
  for (const std::string& says : {e.pkexec.string(), std::string("apt install pkexec")}) {
    EXPECT_NE(started.error().find(says), std::string::npos) << started.error();
  }
  EXPECT_FALSE(fs::exists(locks_ / "brindlemar_tun.lock"));
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(tasks_.empty()) << "a launch was handed over";
}

TEST_P(Tun, EngineThatExitsAtOnceGivesOneExited) {
  ASSERT_TRUE(start(env(), config("exit")).has_value());
  join();
  EXPECT_EQ(events(), std::vector<std::string>{"xray://exited"});
  EXPECT_FALSE(fs::exists(locks_ / "brindlemar_tun.lock"));
  EXPECT_NE(read_text(rd_ / "brindlemar_sb.log").find("bad config"), std::string::npos);
}

TEST_P(Tun, SecondStartSupersedesTheFirstSilently) {
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  EXPECT_EQ(read_text(locks_ / "brindlemar_tun.lock"), "2");
  ASSERT_TRUE(
      eventually([&] { return fs::exists(rd_ / "brindlemar_tun_2.pid") && tun_status(env()); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(rd_ / "brindlemar_tun_1.pid"); }));
  stop(env());
  join();
  EXPECT_TRUE(events().empty());
}

TEST_P(Tun, FailedStartStillConsumesAGeneration) {
  fs::remove(program_ / "sing-box");
  auto failed = start(env(), config("serve"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "sing-box не найден: " + (program_ / "sing-box").string())
      << "names where it was looked for";
  EXPECT_EQ(read_text(data_ / "singbox-tun.json"), config("serve"));
  EXPECT_FALSE(fs::exists(locks_ / "brindlemar_tun.lock"));
  fs::copy_file(kFakes / "tun-engine", program_ / "sing-box");
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  EXPECT_EQ(read_text(locks_ / "brindlemar_tun.lock"), "2");
}

TEST_P(Tun, StubbornEngineIsKilled) {
  ASSERT_TRUE(start(env(), config("stubborn")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  stop(env());
  EXPECT_TRUE(eventually([&] { return !engine_running(); }));
  join();
  EXPECT_TRUE(events().empty());
}

// After a crash the next start deletes the lock and the pid files; the root side must still stop
// the engine it started.
TEST_P(Tun, OrphanedEngineStopsWhenTheRestartCleansUp) {
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  fs::remove(locks_ / "brindlemar_tun.lock");
  fs::remove(rd_ / "brindlemar_tun_1.pid");
  EXPECT_TRUE(eventually([&] { return !engine_running(); }));
  join();
  EXPECT_TRUE(events().empty());
}

// A process of the test's own that no launch started, ended with the test. Its output goes
// nowhere: a process left holding the test's output would keep its reader waiting.
class Bystander {
 public:
  Bystander() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char sleep[] = "/bin/sleep", forever[] = "infinity";
    char* argv[] = {sleep, forever, nullptr};
    if (posix_spawn(&pid_, sleep, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;
  ~Bystander() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // Still running, and no signal sent to it: anything sent before now has been noted by now.
  bool untouched() const {
    return testing::process_running(pid_) && !testing::signal_pending(pid_);
  }

 private:
  pid_t pid_ = -1;
};

TEST_P(Tun, RewrittenPidFileDoesNotRedirectSignals) {
  const Bystander bystander;
  ASSERT_GT(bystander.pid(), 0);
  ASSERT_TRUE(bystander.untouched());
  for (const std::string& forged : {std::to_string(bystander.pid()), std::string("-1")}) {
    ASSERT_TRUE(start(env(), config("serve")).has_value());
    ASSERT_TRUE(eventually([&] { return launched(); }));
    const auto pid_file = pid_path(rd_, generation_.value.load());
    fs::remove(pid_file);
    write(pid_file, forged + "\n");
    stop(env());
    EXPECT_TRUE(eventually([&] { return !engine_running(); })) << forged;
    join();
    EXPECT_TRUE(bystander.untouched()) << "the process named by a forged pid file was signalled";
    // As when a later run of the program launched again with the same generation.
    EXPECT_EQ(read_text(pid_file), forged + "\n") << "an ending launch removed another's pid file";
  }
  EXPECT_TRUE(events().empty());
}

TEST_P(Tun, PathsWithShellCharactersReachTheEngineExactly) {
  make_dirs("weird");
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  EXPECT_EQ(read_text(test_dir_ / "config.seen"), config("serve"));
  EXPECT_EQ(read_text(data_ / "singbox-tun.json"), config("serve"));
  EXPECT_TRUE(fs::exists(rd_ / "brindlemar_tun_1.pid"));
  EXPECT_NE(read_text(rd_ / "brindlemar_sb.log").find("started"), std::string::npos);
  stop(env());
  join();
  EXPECT_TRUE(events().empty());
}

TEST_P(Tun, ScriptRunsUnderBashPosixToo) {
  write(prompt_control("shell"), "/bin/bash --posix");
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  stop(env());
  EXPECT_TRUE(eventually([&] { return !engine_running(); }));
  join();
  EXPECT_TRUE(events().empty());
}

TEST_P(Tun, TamperedEngineIsNotRun) {
  // The engine is swapped after the program checked it: root refuses to run it.
  hold_prompt();
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  write(program_ / "sing-box", "#!/bin/sh\ntouch \"" + (test_dir_ / "tampered").string() + "\"\n");
  release_prompt();
  join();
  EXPECT_FALSE(fs::exists(test_dir_ / "tampered"));
  EXPECT_FALSE(fs::exists(test_dir_ / "args"));
  EXPECT_EQ(events(), std::vector<std::string>{"xray://exited"});
}

TEST_P(Tun, StopWhilePromptIsOpenStopsTheEngineAgainSilently) {
  hold_prompt();
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(prompt_control("prompt-open")); }));
  stop(env());
  EXPECT_TRUE(fs::exists(prompt_control("prompt-open"))) << "the prompt closed before the stop";
  EXPECT_FALSE(fs::exists(locks_ / "brindlemar_tun.lock"));
  release_prompt();
  join();
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(engine_running());
}

TEST_P(Tun, StatusTable) {
  fs::create_directories(rd_);
  EXPECT_FALSE(tun_status(env())) << "no lock";
  write(locks_ / "brindlemar_tun.lock", "abc");
  EXPECT_FALSE(tun_status(env()));
  write(locks_ / "brindlemar_tun.lock", " 7\n");
  EXPECT_FALSE(tun_status(env())) << "no pid file";
  write(rd_ / "brindlemar_tun_7.pid", std::to_string(getpid()) + "\n");
  EXPECT_FALSE(tun_status(env())) << "a live process that is not sing-box";
  write(rd_ / "brindlemar_tun_7.pid", "-1\n");
  EXPECT_FALSE(tun_status(env()));

  // A live process named sing-box counts.
  pid_t engine = -1;
  const std::string path = (program_ / "sing-box").string(), mode = config("serve");
  write(root_ / "direct.json", mode);
  const std::string cfg = (root_ / "direct.json").string();
  std::vector<std::string> args = {path, "run", "-c", cfg};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Started here rather than by a prompt fake: it is told where its controls are the same way.
  std::string controls = "BM_FAKE_TOOLS=" + tools_.string();
  std::string search = "PATH=/usr/bin:/bin";
  char* envp[] = {controls.data(), search.data(), nullptr};
  ASSERT_EQ(posix_spawn(&engine, path.c_str(), nullptr, nullptr, argv.data(), envp), 0);
  ASSERT_TRUE(
      eventually([&] { return fs::exists(test_dir_ / "engines" / std::to_string(engine)); }));
  write(rd_ / "brindlemar_tun_7.pid", "+" + std::to_string(engine));
  EXPECT_TRUE(tun_status(env()));
  write(tools_ / "ps", "#!/bin/sh\nexit 1\n");
  fs::permissions(tools_ / "ps", fs::perms::owner_all);
  EXPECT_FALSE(tun_status(env())) << "ps failing";
  kill(engine, SIGKILL);
  waitpid(engine, nullptr, 0);
}

// A FIFO at the lock must not hold tun_status on the main thread, and nothing planted there
// keeps a start from writing its own lock.
TEST_P(Tun, WhatStandsAtTheLockHoldsUpNeitherTheStatusNorTheStart) {
  const fs::path lock = locks_ / "brindlemar_tun.lock";
  write(root_ / "one", "1");
  const std::function<void()> plants[] = {
      [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); },
      [&] { fs::create_symlink(root_ / "one", lock); },
  };
  for (const auto& plant : plants) {
    plant();
    EXPECT_FALSE(tun_status(env()));
    ASSERT_TRUE(start(env(), config("serve")).has_value());
    ASSERT_TRUE(eventually([&] { return launched(); }));
    stop(env());
    join();
  }
  EXPECT_EQ(read_text(root_ / "one"), "1");
  EXPECT_TRUE(events().empty());
}

// Another account's process named like the engine, or the proxy-mode engine, is no launch of
// ours: the start and the stop look only at what root recorded for this user, and pause for
// nothing. (The process table is the real one here: no fake lists the processes.)
TEST_P(Tun, AnotherAccountsSingboxHoldsUpNeitherStartNorStop) {
  const fs::path named = root_ / "other" / "sing-box";
  fs::create_directories(named.parent_path());
  fs::copy_file("/bin/sleep", named);
  std::vector<std::string> args = {named.string(), "60"};
  // As "nobody" where the test may switch accounts (not inside a namespace that maps only
  // itself); else as the test's own account, whose processes root did not start either.
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  std::vector<std::string> probe(as_nobody.begin() + 1, as_nobody.end());
  probe.push_back("/bin/true");
  auto tried = sys::run_tool(as_nobody[0], probe);
  if (tried && tried->success()) args.insert(args.begin(), as_nobody.begin(), as_nobody.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t other = -1;
  ASSERT_EQ(posix_spawn(&other, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  fs::remove(tools_ / "pgrep");
  ASSERT_TRUE(eventually([&] {
    auto listed = sys::run_tool("/usr/bin/pgrep", {"-x", "sing-box"});
    return listed && listed->out.find(std::to_string(other)) != std::string::npos;
  }));

  testing::FakeClock clock;
  TunEnv e = env();
  e.clock = clock.clock();
  stop(e);
  EXPECT_TRUE(clock.waits().empty()) << "the stop waited for another account's process";
  hold_prompt();
  ASSERT_TRUE(start(e, config("serve")).has_value());
  EXPECT_TRUE(clock.waits().empty()) << "the start waited for another account's process";
  EXPECT_EQ(read_text(locks_ / "brindlemar_tun.lock"), "1");
  release_prompt();
  ASSERT_TRUE(eventually([&] { return tun_status(env()); }));
  stop(env());
  join();
  EXPECT_TRUE(events().empty());
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

// The user's own processes may swap the configuration's path at any moment, between a link to a
// FIFO, a link to a large file and a good file: root never opens that path, so no root process
// is held up, nothing larger than the document lands in root's folder, and every launch runs
// exactly the document the program checked. The 25 launches go as five runs of five, which ctest
// runs side by side: each launch waits out the root script's pauses.
class TunSwapping : public TunFixture,
                    public ::testing::WithParamInterface<std::tuple<sys::Platform, int>> {
 protected:
  sys::Platform platform() const override { return std::get<0>(GetParam()); }
};

TEST_P(TunSwapping, SwappingTheConfigurationPathNeitherBlocksNorFillsRoot) {
  const fs::path cfg = data_ / "singbox-tun.json", fifo = root_ / "fifo", large = root_ / "large";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::ofstream(large).close();
  fs::resize_file(large, 64u << 20);  // sparse: 64 MiB that cost no disk
  ASSERT_TRUE(sys::make_private_dir(data_).has_value());
  const std::string doc = config("serve");

  std::atomic<bool> swapping{true};
  std::atomic<std::uintmax_t> largest{0};
  std::thread swapper([&] {
    const fs::path next = data_ / "next";
    for (unsigned i = 0; swapping; ++i) {
      std::error_code ec;
      fs::remove(next, ec);
      if (i % 3 == 0) fs::create_symlink(fifo, next, ec);
      if (i % 3 == 1) fs::create_symlink(large, next, ec);
      if (i % 3 == 2) write(next, doc);
      fs::rename(next, cfg, ec);
      std::this_thread::sleep_for(100us);
    }
  });
  // What root's folder holds, watched as the launches go.
  std::thread watcher([&] {
    for (; swapping; std::this_thread::sleep_for(1ms)) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(rd_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
          std::uintmax_t size = it->file_size(ec);
          if (!ec && size > largest) largest = size;
        }
      }
    }
  });

  for (int launch = 1; launch <= 5; ++launch) {
    SCOPED_TRACE(launch);
    fs::remove(test_dir_ / "config.seen");
    ASSERT_TRUE(start(env(), doc).has_value());
    const bool ran = eventually(
        [&] { return read_text(test_dir_ / "config.seen") == doc || launches_ended_ == launch; });
    EXPECT_TRUE(ran) << "the launch neither ran nor ended";
    EXPECT_EQ(read_text(test_dir_ / "config.seen"), doc) << "the checked document did not run";
    stop(env());
    if (!eventually([&] { return launches_ended_ == launch; })) {
      ADD_FAILURE() << "the root script is held up";
      // Lets a reader blocked at the FIFO go, so that the test can end.
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      ::close(fd);
      break;
    }
  }
  swapping = false;
  swapper.join();
  watcher.join();
  join();
  EXPECT_LE(largest.load(), 1048576u) << "more than the largest document landed in root's folder";
  EXPECT_TRUE(events().empty());
}

INSTANTIATE_TEST_SUITE_P(Prompts, TunSwapping,
                         ::testing::Combine(::testing::Values(sys::Platform::macos,
                                                              sys::Platform::linux_desktop),
                                            ::testing::Range(1, 6)),
                         [](const ::testing::TestParamInfo<std::tuple<sys::Platform, int>>& p) {
                           return std::string(sys::platform_name(std::get<0>(p.param))) + "_run" +
                                  std::to_string(std::get<1>(p.param));
                         });

// A prompt that does not hand root the program's input leaves root only the file: anything but
// the user's regular file is refused, never read whole and never waited on. Only macOS's prompt
// can do that; polkit's hands root its input.
class TunPromptWithoutInput : public Tun {};

TEST_P(TunPromptWithoutInput, RootReadsOnlyAPlainFileBounded) {
  write(prompt_control("stdin"), "none");
  const fs::path cfg = data_ / "singbox-tun.json", fifo = root_ / "fifo", large = root_ / "large";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::ofstream(large).close();
  fs::resize_file(large, 64u << 20);
  const std::function<void()> plants[] = {
      [&] { fs::create_symlink(fifo, cfg); },
      [&] { fs::create_symlink(large, cfg); },
      [&] { ASSERT_EQ(mkfifo(cfg.c_str(), 0666), 0); },
  };
  int launches = 0;
  for (const auto& plant : plants) {
    hold_prompt();
    ASSERT_TRUE(start(env(), config("serve")).has_value());
    fs::remove(cfg);
    plant();
    release_prompt();
    ASSERT_TRUE(eventually([&] { return launches_ended_ == launches + 1; }))
        << "the root script is held up";
    ++launches;
    fs::remove(prompt_control("release"));
    EXPECT_NE(read_text(rd_ / "brindlemar_sb.log").find("engine refused: changed after the check"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(test_dir_ / "args"));
    fs::remove(cfg);
  }
  EXPECT_EQ(events(), std::vector<std::string>(3, "xray://exited"));
  // The program's own file, untouched: it runs.
  write(prompt_control("mode"), "");
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  EXPECT_EQ(read_text(test_dir_ / "config.seen"), config("serve"));
}

// Nothing running: one look at the pid file that is left (its engine long gone), and no pause.
TEST_P(Tun, StopWithNothingRunningChecksOnce) {
  fs::create_directories(rd_);
  write(rd_ / "brindlemar_tun_3.pid", std::to_string(gone_pid()) + "\n");
  count_ps_calls();
  testing::FakeClock clock;
  TunEnv e = env();
  e.clock = clock.clock();
  stop(e);
  EXPECT_EQ(read_text(tools_ / "ps.calls"), "call\n");
  EXPECT_TRUE(clock.waits().empty());
}

// The waits for an engine to end: a check, then a pause of 120 ms while one still runs; the stop
// gives up after 40 pauses, the start after 60 and launches anyway. Root's pid file names a
// process that stays the engine for `running_checks` checks. Each case behind each prompt is a
// test of its own, which ctest runs side by side.
struct EngineWait {
  const char* what;
  bool start;
  int running_checks;
  std::size_t pauses;
};
void PrintTo(const EngineWait& c, std::ostream* os) {
  *os << c.what;
}
const EngineWait kEngineWaits[] = {
    {"stop, the engine never ends", false, 1000, 40},
    {"stop, the engine ends after three checks", false, 3, 3},
    {"start, a sing-box that never ends", true, 1000, 60},
    // The start's first check finds it running, the wait's first two too.
    {"start, the old engine ends after three checks", true, 3, 2},
};

class TunEngineWait : public TunFixture,
                      public ::testing::WithParamInterface<std::tuple<sys::Platform, EngineWait>> {
 protected:
  sys::Platform platform() const override { return std::get<0>(GetParam()); }
};

TEST_P(TunEngineWait, WaitsForTheEngineToEndPauseBetweenChecksAndGiveUp) {
  const EngineWait& c = std::get<1>(GetParam());
  testing::FakeClock clock;
  TunEnv e = env();
  e.clock = clock.clock();
  const fs::path count = tools_ / "ps.count";
  write(count, "0");
  fs::create_directories(rd_);
  write(rd_ / "brindlemar_tun_9.pid", "4242\n");
  write(tools_ / "ps", "#!/bin/sh\n[ \"$2\" = 4242 ] || exit 1\nn=$(($(cat '" + count.string() +
                           "') + 1))\necho $n >'" + count.string() + "'\n[ $n -le " +
                           std::to_string(c.running_checks) + " ] && echo /run/x/sing-box\n");
  fs::permissions(tools_ / "ps", fs::perms::owner_all);
  if (c.start) {
    hold_prompt();
    ASSERT_TRUE(start(e, config("serve")).has_value());
    EXPECT_EQ(read_text(locks_ / "brindlemar_tun.lock"), std::to_string(generation_.value.load()))
        << "the launch goes on after the wait";
  } else {
    stop(e);
  }
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>(c.pauses, 120ms));
  fs::remove(rd_ / "brindlemar_tun_9.pid");
  fs::remove(locks_ / "brindlemar_tun.lock");
  release_prompt();
  join();
  EXPECT_TRUE(events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, TunEngineWait,
    ::testing::Combine(::testing::Values(sys::Platform::macos, sys::Platform::linux_desktop),
                       ::testing::ValuesIn(kEngineWaits)),
    [](const ::testing::TestParamInfo<std::tuple<sys::Platform, EngineWait>>& p) {
      std::string name(sys::platform_name(std::get<0>(p.param)));
      // "stop, the engine never ends" reads stop_the_engine_never_ends.
      bool gap = true;
      for (const char* c = std::get<1>(p.param).what; *c; ++c) {
        const bool word = std::isalnum(static_cast<unsigned char>(*c));
        if (word && gap) name += '_';
        if (word) name += *c;
        gap = !word;
      }
      return name;
    });

INSTANTIATE_TEST_SUITE_P(Prompts, Tun,
                         ::testing::Values(sys::Platform::macos, sys::Platform::linux_desktop),
                         platform_param_name);
INSTANTIATE_TEST_SUITE_P(Prompts, TunPromptWithoutInput, ::testing::Values(sys::Platform::macos),
                         platform_param_name);

TEST(TunText, PromptCommandOfEachPlatform) {
  TunEnv env;
  env.platform = sys::Platform::linux_desktop;
  const auto pk = prompt_command(env, "echo 'a b'");
  EXPECT_EQ(pk.program, "/usr/bin/pkexec");
  EXPECT_EQ(pk.args, (std::vector<std::string>{"/bin/sh", "-c", "echo 'a b'"}));
  env.platform = sys::Platform::macos;
  const auto osa = prompt_command(env, "echo 'a b'");
  EXPECT_EQ(osa.program, "/usr/bin/osascript");
  EXPECT_EQ(osa.args, (std::vector<std::string>{"-e", build_apple_script("echo 'a b'")}));
}

TEST_P(Tun, RefusedConfigurationNeverReachesThePrompt) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"log": {"level": "warn", "output": "/etc/cron.d/x"}})", "log.output"},
      {R"({"experimental": {"cache_file": {"enabled": true}}})", "experimental"},
      {R"({"outbounds": [{"type": "tor", "executable_path": "/bin/sh"}]})", "outbounds[0].type"},
      {R"({"route": {"rule_set": [{"type": "local", "tag": "x", "path": "/root/.ssh/id_rsa"}]}})",
       "route.rule_set"},
  };
  for (const auto& [doc, key] : cases) {
    auto refused = start(env(), doc);
    ASSERT_FALSE(refused.has_value()) << key;
    EXPECT_NE(refused.error().find("ключ " + key + " "), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(prompt_control("last"))) << key;
    EXPECT_FALSE(fs::exists(locks_ / "brindlemar_tun.lock")) << key;
    EXPECT_FALSE(fs::exists(data_ / "singbox-tun.json")) << "a refused document is not stored";
  }
  join();
  EXPECT_TRUE(events().empty());
}

TEST_P(Tun, EngineOthersCanChangeIsRefusedBeforeThePrompt) {
  struct Case {
    const char* what;
    std::function<void()> loosen;
  } cases[] = {
      {"engine writable by everyone", [&] { chmod((program_ / "sing-box").c_str(), 0777); }},
      {"folder writable by the group", [&] { chmod(program_.c_str(), 0775); }},
      {"folder further up writable by everyone", [&] { chmod(root_.c_str(), 0777); }},
  };
  for (auto& c : cases) {
    c.loosen();
    auto refused = start(env(), config("serve"));
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_NE(refused.error().find("chown root"), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(tools_ / "osascript.last")) << c.what;
    chmod((program_ / "sing-box").c_str(), 0755);
    chmod(program_.c_str(), 0755);
    chmod(root_.c_str(), 0755);
  }
  // The same engine, only root's again, runs.
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  EXPECT_TRUE(eventually([&] { return launched(); }));
}

TEST_P(Tun, PinnedDigestStandsInForOwnership) {
  chmod((program_ / "sing-box").c_str(), 0777);
  TunEnv e = env();
  e.pinned_engine_sha256 = sha256_hex(read_text(program_ / "sing-box"));
  ASSERT_TRUE(start(e, config("serve")).has_value());
  EXPECT_TRUE(eventually([&] { return launched(); }));
  stop(e);
  join();
  e.pinned_engine_sha256 = sha256_hex("another build");
  EXPECT_FALSE(start(e, config("serve")).has_value());
}

// Between the program's check and root's copy the engine is made writable: root checks again.
TEST_P(Tun, RootChecksTheEngineAgain) {
  hold_prompt();
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  chmod((program_ / "sing-box").c_str(), 0666 | 0111);
  release_prompt();
  join();
  EXPECT_FALSE(fs::exists(test_dir_ / "args"));
  EXPECT_NE(read_text(rd_ / "brindlemar_sb.log").find("not root-owned"), std::string::npos);
  EXPECT_EQ(events(), std::vector<std::string>{"xray://exited"});
}

// Whatever the user plants at the names root once wrote through is never opened by root.
TEST_P(Tun, PlantedLinksAndFifosAreNeverOpened) {
  const fs::path victim = root_ / "victim";
  write(victim, "untouched");
  ASSERT_EQ(mkfifo((locks_ / "brindlemar_sb.log").c_str(), 0666), 0);
  fs::create_symlink(victim, locks_ / "brindlemar_tun_1.pid");
  fs::create_symlink(victim, locks_ / "brindlemar_tun.lock");
  ASSERT_TRUE(start(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  EXPECT_EQ(read_text(victim), "untouched");
  EXPECT_TRUE(fs::is_fifo(locks_ / "brindlemar_sb.log"));
  EXPECT_TRUE(fs::is_symlink(locks_ / "brindlemar_tun_1.pid"));
  EXPECT_FALSE(fs::is_symlink(locks_ / "brindlemar_tun.lock")) << "the program replaces the lock";
  // The lock swapped for a link to a file holding the generation: root no longer accepts it.
  write(victim, "1");
  fs::remove(locks_ / "brindlemar_tun.lock");
  fs::create_symlink(victim, locks_ / "brindlemar_tun.lock");
  EXPECT_TRUE(eventually([&] { return !engine_running(); }));
  join();
  EXPECT_EQ(read_text(victim), "1");
}

// The root folder must be a folder of root's own: a link or a FIFO in its place stops the launch
// before anything is written.
TEST_P(Tun, ForeignRootFolderIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  const std::function<void()> plants[] = {
      [&] { fs::create_directory_symlink(elsewhere, rd_); },
      [&] { mkfifo(rd_.c_str(), 0666); },
  };
  for (const auto& plant : plants) {
    plant();
    ASSERT_TRUE(start(env(), config("serve")).has_value());
    join();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(test_dir_ / "args"));
    fs::remove(rd_);
  }
  EXPECT_EQ(events(), (std::vector<std::string>{"xray://exited", "xray://exited"}));
}

TEST(TunText, ShellQuoteAndAppleScript) {
  const std::pair<std::string, std::string> quotes[] = {
      {"", "''"}, {"a b", "'a b'"}, {"it's", "'it'\\''s'"}, {"$x \"\\`", "'$x \"\\`'"}};
  for (const auto& [in, out] : quotes) EXPECT_EQ(shell_quote(in), out);
  EXPECT_EQ(
      build_apple_script("echo \"a\\b\""),
      "do shell script \"echo \\\"a\\\\b\\\"\" with prompt \"BRINDLEMAR запускает VPN-туннель "
      "(TUN-режим)\" with administrator privileges");
}

TEST(TunText, GeneratedScriptPassesShellcheck) {
  RootScript p{"/Applications/B.app/sing-box",
               std::string(64, 'a'),
               true,
               "/home/u 'x'/singbox-tun.json",
               std::string(64, 'b'),
               "/var/run/brindlemar-501",
               "/tmp/brindlemar_tun.lock",
               3,
               1137};
  const fs::path file =
      fs::temp_directory_path() / ("bm-tun-script-" + std::to_string(getpid()) + ".sh");
  write(file, "#!/bin/sh\n" + build_root_script(p) + "\n");
  const std::string cmd = "shellcheck -s sh '" + file.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  fs::remove(file);
}

TEST(TunText, SingboxBinLookup) {
  const fs::path dir = fs::temp_directory_path() / ("bm-tun-bin-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EQ(singbox_bin(std::nullopt), std::nullopt);
  EXPECT_EQ(singbox_bin(dir), std::nullopt);
  write(dir / "sing-boxer", "x");
  EXPECT_EQ(singbox_bin(dir), std::nullopt) << "merely starting with the name is not enough";
  write(dir / "sing-box-1.9.0", "x");
  EXPECT_EQ(singbox_bin(dir), dir / "sing-box-1.9.0");
  write(dir / "sing-box.exe", "x");
  EXPECT_EQ(singbox_bin(dir), dir / "sing-box.exe");
  write(dir / "sing-box", "x");
  EXPECT_EQ(singbox_bin(dir), dir / "sing-box");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brindlemar_lib::tun
