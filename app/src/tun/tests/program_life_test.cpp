// The TUN engine as the program runs it, through the command-line harness and its real registry:
// the engine started as root ends with the program, however it ends; and what other users may
// plant in the shared temporary folder, where the lock once lived, changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "brindlemar/json.h"
#include "registry/app_env.h"
#include "sys/child_process.h"
#include "testing/eventually.h"
#include "testing/fakes.h"
#include "testing/temp_dir.h"
#include "tun/commands.h"
#include "tun/tun.h"

namespace brindlemar_lib::tun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using brindlemar_lib::testing::kFakes;
using brindlemar_lib::testing::read_text;
const fs::path kHarness = BM_BINARY_DIR "/brindlemar-invoke";

using brindlemar_lib::testing::eventually;

class ProgramLife : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& d : {tools_, temp_, data_, engines_, runtime_}) fs::create_directories(d);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::copy_file(kFakes / "pkexec", tools_ / "pkexec");
    fs::copy_file(kFakes / "tun-pgrep", tools_ / "pgrep");
    fs::copy_file(kFakes / "tun-engine", tools_ / "sing-box");
    std::ofstream(tools_ / "tun.dir") << engines_.string();
  }
  void TearDown() override {
    // An engine a failed case left running goes with the lock.
    fs::remove(lock_path(runtime_));
    eventually([&] { return !engine_running(); });
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"TMPDIR", temp_.string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"XDG_DATA_HOME", data_.string()},
            {"XDG_CONFIG_HOME", data_.string()},
            {"GSETTINGS_BACKEND", "memory"}};
  }

  // tun_status as the program's dispatcher answers it, in the program's environment. One that
  // blocks fails the case instead of hanging the test (its thread is left behind).
  std::string status() const {
    const auto vars = environment();
    AppEnv app = make_app_env(
        [vars](std::string_view name) -> std::optional<std::string> {
          for (const auto& [key, value] : vars) {
            if (key == name) return value;
          }
          return std::nullopt;
        },
        {.tools_dir = tools_, .resource_dir = std::nullopt});
    auto answered = std::make_shared<std::promise<bool>>();
    auto answer = answered->get_future();
    std::thread([answered, env = tun_env(app)] { answered->set_value(tun_status(env)); }).detach();
    if (answer.wait_for(20s) != std::future_status::ready) return "blocked";
    return answer.get() ? "true" : "false";
  }

  // The harness holding a TUN launch; it ends when its standard input closes.
  struct Launch {
    sys::EventReceiver events;
    sys::Child program;
  };
  std::optional<Launch> launch() const {
    sys::Command invoke(kHarness);
    invoke.arg("start_tun")
        .arg(brindlemar::dump_json(brindlemar::Json{{"configJson", config()}}))
        .arg("--tools")
        .arg(tools_.string())
        .arg("--hold");
    for (const auto& [name, value] : environment()) invoke.env(name, value);
    auto spawned = invoke.spawn();
    if (!spawned) {
      ADD_FAILURE() << spawned.error();
      return std::nullopt;
    }
    Launch started{std::move(spawned->first), std::move(spawned->second)};
    std::string err;
    while (auto event = started.events.recv()) {
      if (auto* line = std::get_if<sys::StdoutLine>(&*event)) {
        if (line->line == "null") return started;
        ADD_FAILURE() << "start_tun answered " << line->line;
        return std::nullopt;
      }
      if (auto* line = std::get_if<sys::StderrLine>(&*event)) err += line->line + "\n";
      if (std::holds_alternative<sys::Terminated>(*event)) break;
    }
    ADD_FAILURE() << "the harness ended without an answer\n" << err;
    return std::nullopt;
  }

  static void wait_for_end(Launch& launch) {
    while (auto event = launch.events.recv()) {
    }
  }

  static std::string config() {
    return read_text(fs::path(BM_SOURCE_DIR) / "ui/tests/golden/singbox/tun_all_traffic.json");
  }

  bool engine_running() const { return testing::fake_engine_running(tools_); }

  testing::TempDir root_{"tun-program-life"};
  const fs::path tools_ = root_ / "tools", temp_ = root_ / "tmp", data_ = root_ / "data",
                 engines_ = root_ / "t", runtime_ = root_ / "runtime";
};

TEST_F(ProgramLife, KillNineOfTheProgramEndsTheEngineItStartedAsRoot) {
  auto running = launch();
  ASSERT_TRUE(running.has_value());
  ASSERT_TRUE(eventually([&] { return engine_running(); })) << "the engine never came up";
  // Root records the engine's pid just after starting it: the status follows the engine.
  ASSERT_TRUE(eventually([&] { return status() == "true"; }))
      << "the status never named the engine";

  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(running->program.kill().has_value());
  wait_for_end(*running);
  // The exit steps never ran, so the lock still names the launch: only the lifeline can stop it.
  EXPECT_TRUE(fs::exists(lock_path(runtime_)));
  EXPECT_TRUE(eventually([&] { return !engine_running(); }, 20s))
      << "the engine outlived the program";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - killed)
                      .count();
  std::cout << "[ figure ] kill -9 of the program to the end of its TUN engine: " << ms << " ms\n";
}

// Whatever stands where the lock used to be (another user's FIFO, link or file in the shared
// temporary folder; a non-empty folder stands for a file the program may neither read nor
// replace) is never read, followed or replaced: the status answers at once, and a launch works.
TEST_F(ProgramLife, WhatOthersPlantAtTheOldLockPlaceChangesNothing) {
  const fs::path old_lock = temp_ / "brindlemar_tun.lock", victim = root_ / "victim";
  std::ofstream(victim) << "1";
  const struct {
    const char* what;
    std::function<void()> plant;
    std::function<bool()> untouched;
  } cases[] = {
      {"a FIFO", [&] { mkfifo(old_lock.c_str(), 0666); }, [&] { return fs::is_fifo(old_lock); }},
      {"a link to a file holding a generation", [&] { fs::create_symlink(victim, old_lock); },
       [&] { return fs::is_symlink(old_lock) && read_text(victim) == "1"; }},
      {"something that cannot be replaced",
       [&] {
         fs::create_directories(old_lock / "inside");
         std::ofstream(old_lock / "inside" / "file") << "x";
       },
       [&] {
         return fs::is_directory(old_lock) && read_text(old_lock / "inside" / "file") == "x";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    EXPECT_EQ(status(), "false");
    auto running = launch();
    ASSERT_TRUE(running.has_value());
    EXPECT_TRUE(eventually([&] { return engine_running(); }));
    EXPECT_TRUE(eventually([&] { return status() == "true"; }));
    std::move(running->program).release();  // closes the harness's input: it exits
    wait_for_end(*running);
    EXPECT_TRUE(eventually([&] { return !engine_running(); }));
    EXPECT_TRUE(c.untouched());
    fs::remove_all(old_lock);
  }
  // A FIFO where the lock lives now holds the status up no more than one in the old place.
  ASSERT_EQ(mkfifo(lock_path(runtime_).c_str(), 0600), 0);
  EXPECT_EQ(status(), "false");
}

}  // namespace
}  // namespace brindlemar_lib::tun
