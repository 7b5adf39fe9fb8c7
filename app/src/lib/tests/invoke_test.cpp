// The command-line harness, run as the integration tests of other modules run it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sys/child_process.h"
#include "sys/platform.h"
#include "sys/tool_runner.h"
#include "testing/process_state.h"

namespace brindlemar_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist gives an empty list, which the callers below take as nothing written
// yet.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(InvokeHarness, AnswersOnStdoutAndRejectionsOnStderr) {
  // The exit code tells the kinds apart: 0 for an answer, 1 for a rejected command, 2 for
  // arguments that are not acceptable JSON. With code 2 an empty `err` means that the text is not
  // compared.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  // In the last row the first 256 brackets, at offsets 0 to 255, are within the limit; the 257th,
  // at offset 256, is the one reported.
  const Case cases[] = {
      // Plugins that need no window answer through the harness too.
      {{"plugin:vpn|vpn_status"}, 0, "{\"running\":false}\n", ""},
      {{"plugin:vpn|list_apps", "{}"}, 0, "{\"apps\":[]}\n", ""},
      {{"plugin:vpn|nope"}, 1, "", "Command plugin:vpn|nope not found\n"},
      {{"plugin:clipboard-manager|read_text"}, 1, "", "plugin clipboard-manager not found\n"},
      {{"greet", R"({"name":"Ann"})"}, 0, "\"Hello, Ann! Greetings from BRINDLEMAR.\"\n", ""},
      {{"get_platform"}, 0, "\"linux\"\n", ""},
      {{"greet", "{}"},
       1,
       "",
       "invalid args `name` for command `greet`: command greet missing required key name\n"},
      {{"Greet", "{}"}, 1, "", "Command Greet not found\n"},
      {{"notify", R"({"title":"T","body":"B"})"},
       0,
       "null\n",
       "notification {\"body\":\"B\",\"title\":\"T\"}\n"},
      {{"greet", "{"}, 2, "", ""},
      {{"greet", std::string(300, '[') + std::string(300, ']')},
       2,
       "",
       "invalid JSON arguments: JSON nested deeper than 256 levels at offset 256\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto run = sys::run_tool(BM_BINARY_DIR "/brindlemar-invoke", c.args);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, c.exit_code);
    EXPECT_EQ(run->out, c.out);
    // Skips only the row with the lone brace; the nesting row also ends with 2 but names its
    // message, so it is compared.
    if (c.exit_code != 2 || !c.err.empty()) {
      EXPECT_EQ(run->err, c.err);
    }
  }
}

using testing::process_state;

// A process that has ended but was not yet reaped still has a state, so zombie and dead count as
// not running.
bool running(pid_t pid) {
  const auto state = process_state(pid);
  return state && *state != 'Z' && *state != 'X';
}

// A core started through the harness ends with it: at once after the answer, or with --hold
// only when the harness's standard input closes.
TEST(InvokeHarness, ExitStepsEndTheCoreItStarted) {
  for (const bool hold : {true, false}) {
    SCOPED_TRACE(hold ? "--hold" : "no --hold");
    // The process id and the mode are in the name, so the two turns and parallel test runs do not
    // share a folder.
    const fs::path dir = fs::temp_directory_path() /
                         ("bm-invoke-" + std::to_string(getpid()) + (hold ? "-hold" : "-once"));
    // A leftover folder could hold an old pid file, which would be read as this run's core.
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    for (const char* fake : {"xray", "networksetup"}) {
      fs::create_symlink(fs::path(BM_SOURCE_DIR) / "tests/fakes/bin" / fake, dir / fake);
    }
    sys::Command invoke(BM_BINARY_DIR "/brindlemar-invoke");
    invoke.arg("start_xray").arg(R"({"configJson":"{}"})").arg("--tools").arg(dir.string());
    if (hold) invoke.arg("--hold");
    // Keeps the harness's data and settings inside the test folder.
    invoke.env("XDG_DATA_HOME", (dir / "data").string());
    invoke.env("XDG_CONFIG_HOME", (dir / "data").string());
    invoke.env("BM_FAKE_STATE_DIR", dir.string());  // the networksetup fake's call log
    auto spawned = invoke.spawn();
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    auto& [events, child] = *spawned;

    std::string out, err;
    std::optional<int> code;
    bool answered = false;
    // Runs until the channel has no more events, so output and exit code are complete below.
    while (auto event = events.recv()) {
      if (auto* line = std::get_if<sys::StdoutLine>(&*event)) {
        out += line->line + "\n";
        if (line->line == "null" && hold) {
          answered = true;
          auto pids = lines_of(dir / "xray.pids");
          // The core writes its pid in its own time, perhaps after the answer; 500 rounds of 10 ms
          // give it about five seconds.
          for (int i = 0; i < 500 && pids.empty(); ++i) {
            std::this_thread::sleep_for(10ms);
            pids = lines_of(dir / "xray.pids");
          }
          ASSERT_EQ(pids.size(), 1u);
          EXPECT_TRUE(running(std::stoi(pids[0]))) << "the core ended before stdin closed";
          // Has to come after the check above: closing the input is what lets a held harness end,
          // and until then this loop would go on waiting.
          std::move(child).release();  // closes the harness's standard input
        }
      } else if (auto* e = std::get_if<sys::StderrLine>(&*event)) {
        err += e->line + "\n";
      } else if (auto* t = std::get_if<sys::Terminated>(&*event)) {
        code = t->code;
      }
    }
    // The code is an optional, so a run that never reported its end also fails here.
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(out, "null\n");
    // Proves that the checks inside the loop really ran with --hold, and were passed over without
    // it.
    EXPECT_EQ(answered, hold);
    // Without --hold the core may be ended before it records its pid; with it, it recorded one.
    const auto pids = lines_of(dir / "xray.pids");
    if (hold) {
      EXPECT_EQ(pids.size(), 1u) << err;
    }
    for (const auto& pid : pids) {
      const pid_t core = std::stoi(pid);
      // The exit steps kill without waiting, so the core may outlast the harness briefly; 200
      // rounds of 10 ms allow two seconds.
      for (int i = 0; i < 200 && running(core); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(running(core)) << "the core outlived the harness";
    }
    // With no service remembered, the proxy clean-up sweeps every service (macOS's tool; the
    // Linux desktops' settings are swept through GIO).
    if (sys::kPlatform == sys::Platform::macos) {
      const auto calls = lines_of(dir / "networksetup.log");
      EXPECT_NE(std::find(calls.begin(), calls.end(), "-listallnetworkservices"), calls.end());
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace brindlemar_lib
