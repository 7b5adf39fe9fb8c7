// SIGTERM while the administrator prompt of a TUN launch is still open, through the real
// registry of the command-line harness: the exit steps run and the process ends without waiting
// for the launch's blocking task.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "brindlemar/json.h"
#include "sys/child_process.h"
#include "testing/eventually.h"
#include "testing/fakes.h"
#include "tun/tun.h"

namespace brindlemar_lib::tun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using brindlemar_lib::testing::kFakes;

using brindlemar_lib::testing::eventually;

TEST(PromptExit, SigtermWithThePromptOpenEndsTheProgramAndDropsTheLock) {
  const fs::path dir = fs::temp_directory_path() / ("bm-prompt-exit-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path tools = dir / "tools", temp = dir / "tmp", data = dir / "data",
                 engines = dir / "t", runtime = dir / "runtime";
  for (const auto& d : {tools, temp, data, engines, runtime}) fs::create_directories(d);
  fs::permissions(runtime, fs::perms::owner_all);
  fs::copy_file(kFakes / "pkexec", tools / "pkexec");
  fs::copy_file(kFakes / "tun-pgrep", tools / "pgrep");
  fs::copy_file(kFakes / "tun-engine", tools / "sing-box");
  std::ofstream(tools / "tun.dir") << engines.string();
  std::ofstream(tools / "pkexec.mode") << "until release";
  const fs::path prompt_open = tools / "pkexec.prompt-open";

  std::ifstream golden(fs::path(BM_SOURCE_DIR) / "ui/tests/golden/singbox/tun_all_traffic.json");
  const std::string config{std::istreambuf_iterator<char>(golden), {}};
  sys::Command invoke(BM_BINARY_DIR "/brindlemar-invoke");
  invoke.arg("start_tun")
      .arg(brindlemar::dump_json(brindlemar::Json{{"configJson", config}}))
      .arg("--tools")
      .arg(tools.string())
      .arg("--hold");
  invoke.env("TMPDIR", temp.string());
  invoke.env("XDG_RUNTIME_DIR", runtime.string());
  invoke.env("XDG_DATA_HOME", data.string());
  invoke.env("XDG_CONFIG_HOME", data.string());
  invoke.env("GSETTINGS_BACKEND", "memory");
  auto spawned = invoke.spawn();
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  auto& [events, child] = *spawned;

  std::optional<sys::StdoutLine> first;
  std::string err;
  while (!first) {
    auto event = events.recv();
    ASSERT_TRUE(event.has_value()) << err;
    if (auto* line = std::get_if<sys::StdoutLine>(&*event)) first = *line;
    if (auto* line = std::get_if<sys::StderrLine>(&*event)) err += line->line + "\n";
    ASSERT_FALSE(std::holds_alternative<sys::Terminated>(*event)) << err;
  }
  ASSERT_EQ(first->line, "null") << err;
  ASSERT_TRUE(eventually([&] { return fs::exists(prompt_open); })) << "the prompt never opened";
  ASSERT_TRUE(fs::exists(lock_path(runtime)));

  // Should the harness wait for the launch, the prompt is answered after a while: it then ends
  // only after the prompt has closed, which the order below catches without timing anything.
  // One that does not end at all is killed then.
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;
  std::atomic<bool> released = false;
  std::thread answer_later([&] {
    std::unique_lock lock(mutex);
    if (!ended_changed.wait_for(lock, 20s, [&] { return ended; })) {
      released = true;
      std::ofstream(tools / "release") << "";
      std::this_thread::sleep_for(2s);
      (void)child.kill();
    }
  });

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  std::optional<sys::Terminated> end;
  while (auto event = events.recv()) {
    if (auto* t = std::get_if<sys::Terminated>(&*event)) end = *t;
    if (auto* line = std::get_if<sys::StderrLine>(&*event)) err += line->line + "\n";
  }
  const auto elapsed = std::chrono::steady_clock::now() - signalled;
  const bool prompt_still_open = fs::exists(prompt_open);
  const bool lock_gone = !fs::exists(lock_path(runtime));
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  ended_changed.notify_all();
  answer_later.join();
  std::cout << "[ figure ] SIGTERM to exit with the prompt open: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";

  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0) << "ended by " << end->signal.value_or(0) << "\n" << err;
  EXPECT_FALSE(released) << "the exit waited for the administrator prompt";
  EXPECT_TRUE(prompt_still_open) << "the exit waited for the administrator prompt";
  EXPECT_TRUE(lock_gone) << "the exit steps did not run";

  // The prompt answered now finds the lock gone: the script stops at its first check.
  std::ofstream(tools / "release") << "";
  EXPECT_TRUE(eventually([&] { return !fs::exists(prompt_open); }));
  EXPECT_TRUE(eventually([&] { return !testing::fake_engine_running(tools); }));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brindlemar_lib::tun
