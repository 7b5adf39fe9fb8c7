#include "tun/tun.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace brindlemar_lib::tun {
namespace {

const fs::path kFakes = fs::path(BM_SOURCE_DIR) / "tests/fakes/bin";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit = 40s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

class Tun : public ::testing::Test {
 protected:
  void SetUp() override { make_dirs("plain"); }

  void make_dirs(const std::string& flavour) {
    root_ = fs::temp_directory_path() / ("bm-tun-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    test_dir_ = root_ / "t";
    tools_ = root_ / "tools";
    program_ = root_ / "program";
    temp_ = root_ / (flavour == "plain" ? "tmp" : "tmp dir ' \" \\ $HOME `x`");
    rd_ = root_ / "run";
    data_ = root_ / (flavour == "plain" ? "data" : "home 'q' \"dq\" \\b $x/com.brindlemar.app");
    for (const auto& d : {test_dir_, tools_, program_, temp_}) fs::create_directories(d);
    fs::copy_file(kFakes / "osascript", tools_ / "osascript");
    fs::copy_file(kFakes / "tun-pgrep", tools_ / "pgrep");
    fs::copy_file(kFakes / "tun-engine", program_ / "sing-box");
    write(tools_ / "pgrep.dir", test_dir_.string());
    TUN_GEN = 0;
  }

  void TearDown() override {
    stop_tun(env());
    join();
    fs::remove_all(root_);
  }

  TunEnv env() {
    TunEnv e;
    e.temp_dir = temp_;
    e.root_dir = rd_;
    e.app_data_dir = data_;
    e.program_dir = program_;
    e.tools = sys::ToolPath(tools_);
    e.emit = [this](const std::string& name) {
      std::lock_guard lock(mutex_);
      events_.push_back(name);
    };
    e.spawn_blocking = [this](std::function<void()> job) {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back(std::move(job));
    };
    e.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return e;
  }

  std::string config(const std::string& mode) {
    return "{\"mode\": \"" + mode + "\", \"test_dir\": \"" + test_dir_.string() + "\"}";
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

  bool engine_running() { return tun_proc_running(sys::ToolPath(tools_)); }
  // The engine runs and has recorded what it was given.
  bool launched() { return tun_status(env()) && engine_running(); }

  fs::path root_, test_dir_, tools_, program_, temp_, data_, rd_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::thread> tasks_;
};

TEST_F(Tun, LaunchRunsTheEngineUntilStopAndReportsNothing) {
  ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
  EXPECT_EQ(read(temp_ / "brindlemar_tun.lock"), "1");
  EXPECT_EQ(read(data_ / "singbox-tun.json"), config("serve"));
  ASSERT_TRUE(eventually([&] { return launched(); }));
  EXPECT_TRUE(fs::exists(rd_ / "brindlemar_tun_1.pid"));
  EXPECT_TRUE(engine_running());
  EXPECT_EQ(read(test_dir_ / "config.seen"), config("serve"));

  stop_tun(env());
  EXPECT_FALSE(fs::exists(temp_ / "brindlemar_tun.lock"));
  EXPECT_TRUE(eventually([&] { return !engine_running(); }));
  join();
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(rd_ / "brindlemar_tun_1.pid"));
  EXPECT_FALSE(tun_status(env()));
  EXPECT_NE(read(rd_ / "brindlemar_sb.log").find("started"), std::string::npos);
}

// The launch lasts as long as the engine: the tools' time limit does not apply to it.
TEST_F(Tun, LaunchOutlastsTheToolTimeLimit) {
  TunEnv e = env();
  e.tools = sys::ToolPath(tools_, std::chrono::milliseconds(200));
  ASSERT_TRUE(start_tun(e, config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(engine_running());
  EXPECT_TRUE(tun_status(e));
  EXPECT_TRUE(events().empty());
}

TEST_F(Tun, RefusedPromptGivesOneAuthFailedAndRemovesTheLock) {
  write(tools_ / "osascript.mode", "refuse");
  ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
  join();
  EXPECT_EQ(events(), std::vector<std::string>{"tun://auth-failed"});
  EXPECT_FALSE(fs::exists(temp_ / "brindlemar_tun.lock"));
  EXPECT_FALSE(engine_running());
}

TEST_F(Tun, EngineThatExitsAtOnceGivesOneExited) {
  ASSERT_TRUE(start_tun(env(), config("exit")).has_value());
  join();
  EXPECT_EQ(events(), std::vector<std::string>{"xray://exited"});
  EXPECT_FALSE(fs::exists(temp_ / "brindlemar_tun.lock"));
  EXPECT_NE(read(rd_ / "brindlemar_sb.log").find("bad config"), std::string::npos);
}

TEST_F(Tun, SecondStartSupersedesTheFirstSilently) {
  ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
  EXPECT_EQ(read(temp_ / "brindlemar_tun.lock"), "2");
  ASSERT_TRUE(eventually([&] { return fs::exists(rd_ / "brindlemar_tun_2.pid") && tun_status(env()); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(rd_ / "brindlemar_tun_1.pid"); }));
  stop_tun(env());
  join();
  EXPECT_TRUE(events().empty());
}

TEST_F(Tun, FailedStartStillConsumesAGeneration) {
  fs::remove(program_ / "sing-box");
  auto failed = start_tun(env(), config("serve"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "sing-box не найден");
  EXPECT_EQ(read(data_ / "singbox-tun.json"), config("serve"));
  EXPECT_FALSE(fs::exists(temp_ / "brindlemar_tun.lock"));
  fs::copy_file(kFakes / "tun-engine", program_ / "sing-box");
  ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
  EXPECT_EQ(read(temp_ / "brindlemar_tun.lock"), "2");
}

TEST_F(Tun, StubbornEngineIsKilled) {
  ASSERT_TRUE(start_tun(env(), config("stubborn")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  stop_tun(env());
  EXPECT_TRUE(eventually([&] { return !engine_running(); }));
  join();
  EXPECT_TRUE(events().empty());
}

// After a crash the next start deletes the lock and the pid files; the root side must still stop
// the engine it started.
TEST_F(Tun, OrphanedEngineStopsWhenTheRestartCleansUp) {
  ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  fs::remove(temp_ / "brindlemar_tun.lock");
  fs::remove(rd_ / "brindlemar_tun_1.pid");
  EXPECT_TRUE(eventually([&] { return !engine_running(); }));
  join();
  EXPECT_TRUE(events().empty());
}

TEST_F(Tun, RewrittenPidFileDoesNotRedirectSignals) {
  pid_t bystander = -1;
  char sh[] = "/bin/sh", c[] = "-c", body[] = "sleep 30";
  char* argv[] = {sh, c, body, nullptr};
  ASSERT_EQ(posix_spawn(&bystander, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  for (const std::string& forged : {std::to_string(bystander), std::string("-1")}) {
    ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
    ASSERT_TRUE(eventually([&] { return launched(); }));
    const auto pid_file = pid_path(rd_, TUN_GEN.load());
    fs::remove(pid_file);
    write(pid_file, forged + "\n");
    stop_tun(env());
    EXPECT_TRUE(eventually([&] { return !engine_running(); })) << forged;
    join();
    EXPECT_EQ(kill(bystander, 0), 0) << "the process named by a forged pid file was signalled";
  }
  kill(bystander, SIGKILL);
  waitpid(bystander, nullptr, 0);
  EXPECT_TRUE(events().empty());
}

TEST_F(Tun, PathsWithShellCharactersReachTheEngineExactly) {
  make_dirs("weird");
  ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  EXPECT_EQ(read(test_dir_ / "config.seen"), config("serve"));
  EXPECT_EQ(read(data_ / "singbox-tun.json"), config("serve"));
  EXPECT_TRUE(fs::exists(rd_ / "brindlemar_tun_1.pid"));
  EXPECT_NE(read(rd_ / "brindlemar_sb.log").find("started"), std::string::npos);
  stop_tun(env());
  join();
  EXPECT_TRUE(events().empty());
}

TEST_F(Tun, ScriptRunsUnderBashPosixToo) {
  write(tools_ / "osascript.shell", "/bin/bash --posix");
  ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
  ASSERT_TRUE(eventually([&] { return launched(); }));
  stop_tun(env());
  EXPECT_TRUE(eventually([&] { return !engine_running(); }));
  join();
  EXPECT_TRUE(events().empty());
}

TEST_F(Tun, TamperedEngineIsNotRun) {
  // The engine is swapped after the program checked it: root refuses to run it.
  write(tools_ / "osascript.mode", "delay 0.5");
  ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
  write(program_ / "sing-box", "#!/bin/sh\ntouch \"" + (test_dir_ / "tampered").string() + "\"\n");
  join();
  EXPECT_FALSE(fs::exists(test_dir_ / "tampered"));
  EXPECT_FALSE(fs::exists(test_dir_ / "args"));
  EXPECT_EQ(events(), std::vector<std::string>{"xray://exited"});
}

TEST_F(Tun, StopWhilePromptIsOpenStopsTheEngineAgainSilently) {
  write(tools_ / "osascript.mode", "delay 0.5");
  ASSERT_TRUE(start_tun(env(), config("serve")).has_value());
  stop_tun(env());
  EXPECT_FALSE(fs::exists(temp_ / "brindlemar_tun.lock"));
  join();
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(engine_running());
}

TEST_F(Tun, StatusTable) {
  fs::create_directories(rd_);
  EXPECT_FALSE(tun_status(env())) << "no lock";
  write(temp_ / "brindlemar_tun.lock", "abc");
  EXPECT_FALSE(tun_status(env()));
  write(temp_ / "brindlemar_tun.lock", " 7\n");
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
  ASSERT_EQ(posix_spawn(&engine, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(test_dir_ / "engines" / std::to_string(engine)); }));
  write(rd_ / "brindlemar_tun_7.pid", "+" + std::to_string(engine));
  EXPECT_TRUE(tun_status(env()));
  write(tools_ / "ps", "#!/bin/sh\nexit 1\n");
  fs::permissions(tools_ / "ps", fs::perms::owner_all);
  EXPECT_FALSE(tun_status(env())) << "ps failing";
  kill(engine, SIGKILL);
  waitpid(engine, nullptr, 0);
}

TEST_F(Tun, StopWithNothingRunningChecksOnce) {
  fs::remove(tools_ / "pgrep.calls");
  stop_tun(env());
  EXPECT_EQ(read(tools_ / "pgrep.calls"), "call\n");
}

TEST(TunText, ShellQuoteAndAppleScript) {
  const std::pair<std::string, std::string> quotes[] = {
      {"", "''"}, {"a b", "'a b'"}, {"it's", "'it'\\''s'"}, {"$x \"\\`", "'$x \"\\`'"}};
  for (const auto& [in, out] : quotes) EXPECT_EQ(shell_quote(in), out);
  EXPECT_EQ(build_apple_script("echo \"a\\b\""),
            "do shell script \"echo \\\"a\\\\b\\\"\" with prompt \"BRINDLEMAR запускает VPN-туннель "
            "(TUN-режим)\" with administrator privileges");
}

TEST(TunText, GeneratedScriptPassesShellcheck) {
  RootScript p{"/Applications/B.app/sing-box", std::string(64, 'a'), true,
               "/home/u 'x'/singbox-tun.json", std::string(64, 'b'), "/var/run/brindlemar-501",
               "/tmp/brindlemar_tun.lock", 3};
  const fs::path file = fs::temp_directory_path() / ("bm-tun-script-" + std::to_string(getpid()) + ".sh");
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
