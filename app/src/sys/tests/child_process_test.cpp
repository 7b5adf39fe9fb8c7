#include "sys/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "testing/forked.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::sys {
namespace {

Command sh(const std::string& script, Tie tie = platform_tie(kPlatform)) {
  Command c("/bin/sh");
  c.arg("-c").arg(script).tie(tie);
  return c;
}

constexpr Tie kTies[] = {Tie::parent_death_signal, Tie::watcher};

const char* tie_name(Tie tie) {
  return tie == Tie::watcher ? "watcher" : "parent-death signal";
}

// Runs `scenario` in a forked process that adopts every orphan below it, so that a watcher left
// behind is seen; answers the scenario's failure text, empty when it held.
std::string in_subreaper(const std::function<std::string()>& scenario) {
  return brindlemar_lib::testing::in_forked_child(
      [&] { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 ? scenario() : "no subreaper"; });
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t ppid = -1;
    if (rest >> state >> ppid && ppid == parent) found.push_back(std::stoi(name));
  }
  return found;
}

// In a subreaper: waits up to a minute until no child is left, and counts the ones that ended
// with status 0; -1 when some still run or one ended otherwise.
int reap_leftovers() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int ended = 0;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(-1, &status, WNOHANG);
    if (r < 0) return errno == ECHILD ? ended : -1;
    if (r > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return -1;
    if (r > 0) ++ended;
    if (r == 0 && std::chrono::steady_clock::now() > deadline) return -1;
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct Collected {
  std::vector<std::string> out, err, errors;
  std::vector<Terminated> ends;
  bool terminated_last = false;
};

Collected collect(EventReceiver& events) {
  Collected c;
  while (auto e = events.recv()) {
    c.terminated_last = false;
    if (auto* o = std::get_if<StdoutLine>(&*e)) c.out.push_back(o->line);
    if (auto* r = std::get_if<StderrLine>(&*e)) c.err.push_back(r->line);
    if (auto* x = std::get_if<ChildError>(&*e)) c.errors.push_back(x->message);
    if (auto* t = std::get_if<Terminated>(&*e)) {
      c.ends.push_back(*t);
      c.terminated_last = true;
    }
  }
  return c;
}

TEST(CommandOutput, EveryCollectedLineEndsWithALineFeed) {
  struct Case {
    std::string script, out, err;
    std::optional<int> code;
  };
  const std::vector<Case> cases = {
      {"printf 'a\\nb'; printf 'e1\\n\\ne2' >&2; exit 3", "a\nb\n", "e1\n\ne2\n", 3},
      {"printf 'x\\n'", "x\n", "", 0},
      {"true", "", "", 0},
      {"printf 'crlf\\r\\n'", "crlf\r\n", "", 0},
      {"printf 'before'; kill -KILL $$", "before\n", "", std::nullopt},
  };
  for (const Tie tie : kTies) {
    for (const auto& c : cases) {
      auto r = sh(c.script, tie).output();
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->out, c.out) << c.script << " " << tie_name(tie);
      EXPECT_EQ(r->err, c.err) << c.script << " " << tie_name(tie);
      EXPECT_EQ(r->exit_code, c.code) << c.script << " " << tie_name(tie);
    }
    auto killed = sh("kill -TERM $$", tie).output();
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->signal, SIGTERM) << tie_name(tie);
  }
}

TEST(CommandOutput, ArgumentsVerbatimAndOneVariableOverEnvironment) {
  auto r = Command("/bin/sh")
               .arg("-c")
               .arg("printf '%s|' \"$1\" \"$2\" \"$BM_TEST_VAR\" \"${PATH:+inherited}\"")
               .arg("sh")
               .arg("$HOME; rm -rf x")
               .arg("")
               .env("BM_TEST_VAR", "first")
               .env("BM_TEST_VAR", "a b=c")
               .output();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "$HOME; rm -rf x||a b=c|inherited|\n");
}

// Each variable set for the child takes the place of the inherited one of its name, wherever it
// stands among the variables set.
TEST(CommandOutput, AnOverrideReplacesAnInheritedVariableWhateverItsPosition) {
  ASSERT_NE(std::getenv("PATH"), nullptr) << "the test inherits no PATH to replace";
  using Overrides = std::vector<std::pair<std::string, std::string>>;
  const Overrides orders[] = {
      {{"PATH", "/override"}, {"BM_TEST_VAR", "x"}},
      {{"BM_TEST_VAR", "x"}, {"PATH", "/override"}},
      {{"BM_TEST_VAR", "x"}, {"PATH", "/override"}, {"BM_OTHER_VAR", "y"}},
  };
  for (const auto& overrides : orders) {
    Command print_env("/usr/bin/env");
    std::string order;
    for (const auto& [name, value] : overrides) {
      print_env.env(name, value);
      order += name + " ";
    }
    auto r = print_env.output();
    ASSERT_TRUE(r.has_value()) << r.error();
    std::vector<std::string> paths;
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("PATH=")) paths.push_back(line);
    }
    EXPECT_EQ(paths, std::vector<std::string>{"PATH=/override"}) << order;
  }
}

TEST(CommandOutput, HungChildIsEndedAtItsLimit) {
  const fs::path pid_file = fs::temp_directory_path() / ("bm-hung-" + std::to_string(getpid()));
  for (const Tie tie : kTies) {
    fs::remove(pid_file);
    auto r = sh("echo $$ > " + pid_file.string() + "; exec sleep 600", tie)
                 .output(std::chrono::milliseconds(300));
    ASSERT_FALSE(r.has_value()) << tie_name(tie);
    EXPECT_EQ(r.error(), "sh did not finish within 300 ms") << tie_name(tie);
    std::ifstream in(pid_file);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid) << tie_name(tie);
    EXPECT_NE(kill(pid, 0), 0) << tie_name(tie) << ": still there";
  }
  fs::remove(pid_file);
}

TEST(CommandOutput, StandardInputIsClosed) {
  auto r = sh("cat; echo done").output();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "done\n");
}

TEST(CommandOutput, MissingProgramFailsToStart) {
  const fs::path plain = fs::temp_directory_path() / ("bm-plain-" + std::to_string(getpid()));
  { std::ofstream(plain) << "#!/bin/sh\n"; }
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Command("/nonexistent/xray").output().error(), "No such file or directory");
  EXPECT_EQ(Command(plain).output().error(), "Permission denied");
  EXPECT_EQ(Command(plain).spawn().error(), "Permission denied");
  fs::remove(plain);
}

TEST(Spawn, InheritedDescriptorsAreClosedAndSignalsReset) {
  const int stray = dup2(open("/dev/null", O_RDONLY), 57);  // not close-on-exec
  ASSERT_EQ(stray, 57);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &previous);

  // A watcher's lifeline must not reach the child either.
  auto fds = Command("/bin/ls").arg("/proc/self/fd").output();
  auto watched_fds = Command("/bin/ls").arg("/proc/self/fd").tie(Tie::watcher).output();
  auto status =
      Command("/bin/grep").arg("-E").arg("^Sig(Blk|Ign)").arg("/proc/self/status").output();

  sigaction(SIGUSR2, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(stray);
  ASSERT_TRUE(fds.has_value() && watched_fds.has_value() && status.has_value());
  EXPECT_EQ(fds->out, "0\n1\n2\n3\n");  // 3 is ls's own listing of the folder
  EXPECT_EQ(watched_fds->out, fds->out);
  // The C library's own real-time signals (32, 33) are outside what a program may reset.
  std::istringstream lines(status->out);
  std::string name, mask;
  int seen = 0;
  while (lines >> name >> mask) {
    EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x7fffffffULL, 0u) << name << mask;
    ++seen;
  }
  EXPECT_EQ(seen, 2);
}

TEST(Spawn, DeliversLinesThenOneTerminationThenNothing) {
  auto spawned = sh("echo one; echo two >&2; printf three; exit 7").spawn();
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  auto& [events, child] = *spawned;
  EXPECT_GT(child.pid(), 0);
  Collected c = collect(events);
  EXPECT_EQ(c.out, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(c.err, (std::vector<std::string>{"two"}));
  ASSERT_EQ(c.ends.size(), 1u);
  EXPECT_TRUE(c.terminated_last);
  EXPECT_EQ(c.ends[0].code, 7);
  EXPECT_FALSE(c.ends[0].signal.has_value());
  EXPECT_FALSE(events.recv().has_value());
}

// Waits until `condition` holds, for up to a minute; answers whether it did.
template <class F>
bool within_a_minute(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Spawn, ChildThatEndsAtOnceIsStillReportedWhenReadLater) {
  auto spawned = Command("/bin/true").spawn();
  ASSERT_TRUE(spawned.has_value());
  // Gone from the process table: it has ended and the reader has reaped it, all before any read.
  const pid_t pid = spawned->second.pid();
  ASSERT_TRUE(within_a_minute([pid] { return kill(pid, 0) != 0; }));
  Collected c = collect(spawned->first);
  ASSERT_EQ(c.ends.size(), 1u);
  EXPECT_EQ(c.ends[0].code, 0);
}

TEST(Spawn, TenMegabytesOfOutputNeitherStallNorLoseTheTermination) {
  auto spawned = sh("i=0; while [ $i -lt 40 ]; do head -c 262144 /dev/zero | tr '\\0' 'x' | "
                    "fold -w 1023; i=$((i+1)); done; head -c 1000000 /dev/zero >&2; exit 4")
                     .spawn();
  ASSERT_TRUE(spawned.has_value());
  std::size_t out_bytes = 0, err_bytes = 0;
  std::vector<Terminated> ends;
  while (auto e = spawned->first.recv()) {
    if (auto* o = std::get_if<StdoutLine>(&*e)) out_bytes += o->line.size();
    if (auto* r = std::get_if<StderrLine>(&*e)) err_bytes += r->line.size();
    if (auto* t = std::get_if<Terminated>(&*e)) ends.push_back(*t);
  }
  EXPECT_EQ(out_bytes, 40u * 262144u);
  EXPECT_EQ(err_bytes, 1000000u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].code, 4);
}

TEST(Spawn, KillEndsTheChildAndIsHarmlessAfterwards) {
  auto spawned = Command("/bin/sleep").arg("30").spawn();
  ASSERT_TRUE(spawned.has_value());
  auto& [events, child] = *spawned;
  EXPECT_TRUE(child.kill().has_value());
  Collected c = collect(events);
  ASSERT_EQ(c.ends.size(), 1u);
  EXPECT_EQ(c.ends[0].signal, SIGKILL);
  EXPECT_FALSE(c.ends[0].code.has_value());
  EXPECT_TRUE(child.kill().has_value());  // reaped: nothing is signalled

  auto ended = Command("/bin/true").spawn();
  ASSERT_TRUE(ended.has_value());
  collect(ended->first);
  EXPECT_TRUE(ended->second.kill().has_value());
}

TEST(Spawn, ReleaseAndDestructionLeaveTheChildRunning) {
  auto spawned = Command("/bin/sleep").arg("30").spawn();
  ASSERT_TRUE(spawned.has_value());
  const pid_t pid = spawned->second.pid();
  std::move(spawned->second).release();
  { Child moved = std::move(spawned->second); }
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  Collected c = collect(spawned->first);
  ASSERT_EQ(c.ends.size(), 1u);
  EXPECT_EQ(c.ends[0].signal, SIGKILL);
}

TEST(Spawn, GrandchildHoldingThePipesDoesNotDelayTheTermination) {
  auto spawned = sh("sleep 30 & echo $!").spawn();
  ASSERT_TRUE(spawned.has_value());
  Collected c = collect(spawned->first);
  ASSERT_EQ(c.out.size(), 1u);
  ASSERT_EQ(c.ends.size(), 1u);
  EXPECT_EQ(c.ends[0].code, 0);
  const pid_t grandchild = std::stoi(c.out[0]);
  EXPECT_EQ(::kill(grandchild, 0), 0);  // still holding the pipes when the end was reported
  ::kill(grandchild, SIGKILL);
}

TEST(Spawn, DroppedReceiverDoesNotStallTheChild) {
  auto spawned = sh("head -c 5000000 /dev/zero | fold -w 10").spawn();
  ASSERT_TRUE(spawned.has_value());
  { EventReceiver dropped = std::move(spawned->first); }
  // The child can only finish its output if someone keeps reading; a later command proves it.
  auto waited = sh("while kill -0 " + std::to_string(spawned->second.pid()) +
                   " 2>/dev/null; do sleep 0.05; done; echo gone")
                    .output();
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(waited->out, "gone\n");
}

// The parent-death signal follows the thread that forked the child: a child started from a
// thread that has ended since must keep running.
TEST(Spawn, ChildOutlivesTheThreadThatStartedIt) {
  std::optional<std::pair<EventReceiver, Child>> started;
  pid_t starter = 0;
  std::thread([&] {
    starter = gettid();
    auto s = sh("echo up; exec sleep 30", Tie::parent_death_signal).spawn();
    if (s) started.emplace(std::move(*s));
  }).join();
  ASSERT_TRUE(started.has_value());
  auto& [events, child] = *started;
  auto first = events.recv();
  ASSERT_TRUE(first && std::holds_alternative<StdoutLine>(*first));
  // The kernel sends a parent-death signal while the thread exits, before the thread leaves the
  // task list; once it has left, a signal the child was sent is already on its way. The child
  // then gets one of its own that the death signal (SIGKILL) would have come before.
  const auto task = "/proc/self/task/" + std::to_string(starter);
  ASSERT_TRUE(within_a_minute([&] { return !fs::exists(task); }));
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  auto end = events.recv();
  ASSERT_TRUE(end && std::holds_alternative<Terminated>(*end));
  EXPECT_EQ(std::get<Terminated>(*end).signal, SIGTERM) << "the child died with its thread";
}

// A program killed outright takes its children with it, and a watcher ends once it has done
// so; the harness adopts the orphans to see them end.
TEST(Spawn, ChildEndsWhenTheProgramIsKilled) {
  struct Case {
    Tie tie;
    int watchers;  // the processes left to end after the core
  };
  for (const Case& c : {Case{Tie::parent_death_signal, 0}, Case{Tie::watcher, 1}}) {
    const std::string failure = in_subreaper([&]() -> std::string {
      int fds[2];
      if (pipe(fds) != 0) return "no pipe";
      const pid_t program = fork();
      if (program == 0) {
        close(fds[0]);
        auto s = sh("exec sleep 30", c.tie).spawn();
        const pid_t core = s ? s->second.pid() : -1;
        (void)!write(fds[1], &core, sizeof core);
        pause();
        _exit(0);
      }
      close(fds[1]);
      pid_t core = -1;
      const ssize_t n = read(fds[0], &core, sizeof core);
      close(fds[0]);
      if (n != static_cast<ssize_t>(sizeof core) || core <= 0) return "no core started";
      if (kill(core, 0) != 0) return "the core is not running";
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
      int status = 0;
      const auto started = std::chrono::steady_clock::now();
      if (waitpid(core, &status, 0) != core) return "the core was not adopted";
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return "the core was not killed";
      std::printf("%s: core ended %lld ms after the program was killed\n", tie_name(c.tie),
                  static_cast<long long>(waited.count()));
      const int left = reap_leftovers();
      if (left != c.watchers) return "leftover processes: " + std::to_string(left);
      return "";
    });
    EXPECT_EQ(failure, "") << tie_name(c.tie);
  }
}

// However the core ends while the program lives, its watcher ends with it and leaves nothing.
TEST(Spawn, WatcherEndsWithItsChild) {
  struct Case {
    std::string name;
    std::function<std::string()> run;  // failure text, empty when the core ended as expected
    int watchers = 1;                  // the processes left to end after the core
  };
  const std::vector<Case> cases = {
      {"exits by itself",
       [] {
         auto r = sh("echo out; exit 3", Tie::watcher).output();
         return r && r->out == "out\n" && r->exit_code == 3 ? "" : "wrong result";
       }},
      {"killed through its handle",
       [] {
         auto s = sh("echo up; exec sleep 30", Tie::watcher).spawn();
         if (!s) return std::string("not started");
         auto first = s->first.recv();
         if (!first || !std::holds_alternative<StdoutLine>(*first)) return std::string("no line");
         if (!s->second.kill()) return std::string("not killed");
         Collected rest = collect(s->first);
         const bool killed = rest.ends.size() == 1 && rest.ends[0].signal == SIGKILL;
         return std::string(killed ? "" : "wrong end");
       }},
      // Letting go of a watcher that is already gone must not end the program (SIGPIPE).
      {"its watcher killed first",
       [] {
         auto s = sh("read line; echo $line", Tie::watcher).spawn();
         if (!s) return std::string("not started");
         std::vector<pid_t> watchers;
         for (pid_t p : children_of(getpid())) {
           if (p != s->second.pid()) watchers.push_back(p);
         }
         if (watchers.size() != 1) return std::string("no watcher among the children");
         kill(watchers[0], SIGKILL);
         waitpid(watchers[0], nullptr, 0);
         { Child closed = std::move(s->second); }  // closes its input: the core reads nothing
         Collected rest = collect(s->first);
         const bool ended = rest.ends.size() == 1 && rest.ends[0].code == 0;
         return std::string(ended ? "" : "wrong end");
       },
       0},
      {"cannot start",
       [] {
         auto r = Command("/nonexistent/xray").tie(Tie::watcher).output();
         return !r && r.error() == "No such file or directory" ? "" : "wrong error";
       }},
  };
  for (const auto& c : cases) {
    const std::string failure = in_subreaper([&]() -> std::string {
      if (std::string f = c.run(); !f.empty()) return f;
      const int left = reap_leftovers();
      return left == c.watchers ? "" : "leftover processes: " + std::to_string(left);
    });
    EXPECT_EQ(failure, "") << c.name;
  }
}

TEST(Sidecars, CommandIsTheExecutableOfThatNameInTheFolder) {
  auto known = Sidecars("/opt/brindlemar/bin").command("xray");
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(known->program(), fs::path("/opt/brindlemar/bin/xray"));
  EXPECT_EQ(known->output().error(), "No such file or directory");

  auto unknown = Sidecars(std::unexpected(std::string("no location"))).command("xray");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "no location");

  auto self = Sidecars::next_to_self().command("sing-box");
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->program().parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace brindlemar_lib::sys
