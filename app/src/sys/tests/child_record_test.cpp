/*
 * Runs real shell children and checks which of them a ChildRecord ends when it cleans up after an
 * earlier run. start() spawns a child and keeps its handle. The tests then fill children.json,
 * either through add() and remove() or by hand, call end_recorded() and compare the pids it
 * returns with the processes still running. Children that have to survive are killed by the test
 * itself at its end.
 */
#include "sys/child_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sys/child_process.h"
#include "testing/process_state.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::sys {
namespace {

struct Running {
  std::optional<std::pair<EventReceiver, Child>> spawned;
  std::vector<std::string> argv;
  pid_t pid() const { return spawned->second.pid(); }
  bool alive() const { return testing::process_running(pid()); }
};

// A failed spawn leaves spawned empty, so callers assert on it before using pid() or alive(),
// which dereference it unchecked.
Running start(const std::string& script) {
  Running r;
  r.argv = {"/bin/sh", "-c", script};
  auto s = Command("/bin/sh").arg("-c").arg(script).spawn();
  if (s) r.spawned.emplace(std::move(*s));
  return r;
}

TEST(ChildRecord, EndsOnlyRecordedChildrenThatAreStillTheSameProcess) {
  const fs::path dir = fs::temp_directory_path() / ("bm-child-record-" + std::to_string(getpid()));
  fs::remove_all(dir);
  ChildRecord record(dir / "children.json");

  Running stale = start("sleep 30; true");
  Running foreign = start("sleep 30; true");   // same command line, never recorded
  Running renamed = start("sleep 31; true");   // recorded under another command line
  Running finished = start("sleep 32; true");  // recorded, then seen to end
  ASSERT_TRUE(stale.spawned && foreign.spawned && renamed.spawned && finished.spawned);
  record.add(stale.pid(), stale.argv);
  // The pid is real, but the recorded command line says sleep 30 while the process runs sleep 31,
  // so the entry must not count as a match.
  record.add(renamed.pid(), {"/bin/sh", "-c", "sleep 30; true"});
  record.add(finished.pid(), finished.argv);
  record.remove(finished.pid());

  // A record left by an earlier run is read afresh.
  ChildRecord next_run(dir / "children.json");
  EXPECT_EQ(next_run.end_recorded(), std::vector<pid_t>{stale.pid()});
  // Polls up to 200 times 10 ms, about 2 seconds, as the process may still show as running just
  // after end_recorded() returns.
  for (int i = 0; i < 200 && stale.alive(); ++i) usleep(10000);
  EXPECT_FALSE(stale.alive());
  EXPECT_TRUE(foreign.alive());
  EXPECT_TRUE(renamed.alive());
  EXPECT_TRUE(finished.alive());
  EXPECT_FALSE(fs::exists(dir / "children.json"));
  EXPECT_TRUE(next_run.end_recorded().empty());

  for (Running* r : {&foreign, &renamed, &finished}) (void)r->spawned->second.kill();
  fs::remove_all(dir);
}

TEST(ChildRecord, DamagedRecordEndsNothing) {
  const fs::path dir =
      fs::temp_directory_path() / ("bm-child-record-bad-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Running bystander = start("sleep 30; true");
  ASSERT_TRUE(bystander.spawned);
  // The third record has the bystander's own pid and command line, so only its start value of "1"
  // can tell the two apart.
  const std::string records[] = {
      "not json",
      "[{\"pid\": " + std::to_string(bystander.pid()) + "}]",
      "[{\"pid\": " + std::to_string(bystander.pid()) +
          ", \"start\": \"1\", \"argv\": [\"/bin/sh\", \"-c\", \"sleep 30; true\"]}]",
      "[{\"pid\": -1, \"start\": \"1\", \"argv\": []}, {\"pid\": \"x\"}, 5]",
  };
  for (const auto& text : records) {
    std::ofstream(dir / "children.json") << text;
    EXPECT_TRUE(ChildRecord(dir / "children.json").end_recorded().empty()) << text;
    EXPECT_TRUE(bystander.alive()) << text;
  }
  (void)bystander.spawned->second.kill();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brindlemar_lib::sys
