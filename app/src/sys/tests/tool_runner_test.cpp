#include "sys/tool_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "testing/forked.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::sys {
namespace {

TEST(RunTool, CollectsOutputsAndExitCode) {
  auto r = run_tool("/bin/sh", {"-c", "printf 'a b'; printf 'oops' >&2; exit 3", "ignored"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "a b");
  EXPECT_EQ(r->err, "oops");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(RunTool, ArgumentsArePassedVerbatimNotThroughAShell) {
  auto r = run_tool("/bin/echo", {"$HOME", "a;b", "'q'", "with space"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "$HOME a;b 'q' with space\n");
  EXPECT_TRUE(r->success());
}

TEST(RunTool, SignalLeavesNoExitCode) {
  auto r = run_tool("/bin/sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->exit_code.has_value());
}

TEST(RunTool, StandardInputIsClosedAndLargeOutputDoesNotStall) {
  auto r =
      run_tool("/bin/sh", {"-c", "cat; head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out.size(), 3000000u);
  EXPECT_EQ(r->err.size(), 3000000u);
}

// The lifeline: the tool reads a pipe that stays open, with nothing in it, while the run lasts,
// and what the tool hands it on to sees its end once the run is over.
TEST(RunTool, LifelineInputStaysOpenUntilTheRunIsOver) {
  const fs::path mark = fs::temp_directory_path() / ("bm-lifeline-" + std::to_string(getpid()));
  fs::remove(mark);
  const std::string probe =
      "import fcntl, os, select\n"
      "reads = fcntl.fcntl(0, fcntl.F_GETFL) & os.O_ACCMODE == os.O_RDONLY\n"
      "ready = select.select([0], [], [], 0)[0]\n"
      "print('reads' if reads else 'writes', 'ended' if ready else 'open')\n";
  const std::string script =
      "python3 -c \"$1\"; exec 3<&0; (cat <&3; echo ended > \"$2\") "
      ">/dev/null 2>&1 &";
  auto r = run_tool("/bin/sh", {"-c", script, "sh", probe, mark.string()}, std::chrono::seconds(10),
                    ToolInput::lifeline);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "reads open\n") << r->err;
  std::string seen;
  for (int i = 0; i < 1000 && seen != "ended\n"; ++i) {
    usleep(10000);
    std::ifstream in(mark);
    seen.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(seen, "ended\n");
  fs::remove(mark);
}

// What is still in the pipes once the tool's end is seen arrives whole, down to the last line.
// The tool stops the runner, gives its pipes room for more than one read, fills them and ends; a
// helper lets the runner go on only once the tool has ended, so that end and output meet unread.
TEST(RunTool, OutputLeftInThePipesWhenTheToolEndsArrivesWhole) {
  const std::string script = R"(
    perl -e 'fcntl(STDOUT, 1031, 1 << 20) && fcntl(STDERR, 1031, 1 << 20) or exit 1' || exit 1
    kill -STOP $PPID
    until grep -q '^State:.*T' /proc/$PPID/status; do :; done
    head -c 600000 /dev/zero | tr '\0' o; echo last out
    head -c 600000 /dev/zero | tr '\0' e >&2; echo last err >&2
    (until grep -q '^State:.*Z' /proc/$$/status; do sleep 0.01; done; kill -CONT $PPID) \
      >/dev/null 2>&1 &
  )";  // 1031: F_SETPIPE_SZ
  const std::string seen = brindlemar_lib::testing::in_forked_child([&] {
    auto r = run_tool("/bin/sh", {"-c", script});
    if (!r) return "error: " + r.error();
    const auto summary = [](const std::string& text) {
      return std::to_string(text.size()) + " " +
             text.substr(text.size() - std::min<std::size_t>(text.size(), 9));
    };
    return summary(r->out) + " " + summary(r->err);
  });
  EXPECT_EQ(seen, "600009 last out\n 600009 last err\n");
}

// The lifeline's leading bytes reach the tool whole and in order, however many more than a pipe
// holds; a tool that reads none or only some of them (a prompt refused at once) ends the run as
// usual, and the bytes left over do not end the program.
TEST(RunTool, LifelineBytesReachTheToolOrAreDroppedWhenItStopsReading) {
  // Three pipes' worth and more, no stretch like another, so that one lost or repeated shows.
  std::string bytes;
  for (int i = 0; bytes.size() < (3u << 20); ++i) bytes += std::to_string(i) + ",";
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("bm-lifeline-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << bytes;
  auto want = run_tool("/bin/sh", {"-c", "cksum <\"$0\"", file.string()});
  std::filesystem::remove(file);
  ASSERT_TRUE(want.has_value());
  ToolSpawn how;
  how.lifeline_bytes = bytes;
  auto got = run_tool("/bin/sh", {"-c", "head -c " + std::to_string(bytes.size()) + " | cksum"},
                      std::chrono::seconds(60), ToolInput::lifeline, how);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->out, want->out);
  const std::pair<const char*, int> stops[] = {{"exit 3", 3}, {"head -c 10 >/dev/null; exit 4", 4}};
  for (const auto& [script, code] : stops) {
    SCOPED_TRACE(script);
    auto ran =
        run_tool("/bin/sh", {"-c", script}, std::chrono::seconds(60), ToolInput::lifeline, how);
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(ran->exit_code, code);
  }
}

TEST(RunTool, MissingProgramIsAnError) {
  auto r = run_tool("/nonexistent/tool", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(ToolPath, OverrideDirectoryWinsOnlyForExecutablesPresentThere) {
  const fs::path dir = fs::temp_directory_path() / ("bm-tools-" + std::to_string(getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "route") << "#!/bin/sh\n"; }
  fs::permissions(dir / "route", fs::perms::owner_all);
  { std::ofstream(dir / "ping") << "not executable\n"; }
  fs::permissions(dir / "ping", fs::perms::owner_read);
  ToolPath tools(dir);
  EXPECT_EQ(tools.resolve("/sbin/route"), dir / "route");
  EXPECT_EQ(tools.resolve("/sbin/ping"), "/sbin/ping");
  EXPECT_EQ(tools.resolve("/usr/sbin/networksetup"), "/usr/sbin/networksetup");
  EXPECT_EQ(ToolPath().resolve("/sbin/route"), "/sbin/route");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brindlemar_lib::sys

namespace brindlemar_lib::sys {
namespace {

// A tool that never ends is killed at its limit and reaped; one that ends leaves no wait behind
// for a descendant that still holds its output open.
TEST(RunTool, TimeLimit) {
  const fs::path dir = fs::temp_directory_path() / ("bm-limit-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string pid_file = (dir / "pid").string();
  struct Case {
    const char* name;
    std::string script;
    RunLimit limit;
    std::optional<std::string> error;  // else the output
    std::string out;
  };
  const Case cases[] = {
      {"hung", "echo $$ > " + pid_file + "; echo started; exec sleep 600",
       std::chrono::milliseconds(300), "sh did not finish within 300 ms", ""},
      {"hung output only", "echo $$ > " + pid_file + "; while :; do :; done",
       std::chrono::milliseconds(300), "sh did not finish within 300 ms", ""},
      {"ends in time", "echo $$ > " + pid_file + "; echo ok", std::chrono::milliseconds(30000),
       std::nullopt, "ok\n"},
      {"descendant keeps the pipes",
       "echo $$ > " + pid_file + "; sleep 600 & echo $! > " + pid_file + ".descendant; echo ok",
       kNoRunLimit, std::nullopt, "ok\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    auto r = run_tool("/bin/sh", {"-c", c.script}, c.limit);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << r->out;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->out, c.out);
    }
    // The tool itself is gone and reaped either way.
    std::ifstream pid_in(pid_file);
    pid_t pid = 0;
    ASSERT_TRUE(pid_in >> pid);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
  std::ifstream descendant(pid_file + ".descendant");
  pid_t pid = 0;
  if (descendant >> pid && pid > 0) ::kill(pid, SIGKILL);
  fs::remove_all(dir);
}

TEST(ToolPath, RunResolvesAndKeepsItsLimit) {
  const fs::path dir = fs::temp_directory_path() / ("bm-tools-run-" + std::to_string(getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "route") << "#!/bin/sh\nexec sleep 600\n"; }
  fs::permissions(dir / "route", fs::perms::owner_all);
  const ToolPath tools(dir, std::chrono::milliseconds(200));
  auto r = tools.run("/sbin/route", {"-n", "get", "default"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "route did not finish within 200 ms");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brindlemar_lib::sys
