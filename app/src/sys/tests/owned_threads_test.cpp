#include "sys/owned_threads.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sys/child_process.h"

namespace brindlemar_lib::sys {
namespace {

// Runs `setup` in a forked copy of the program, which then exits the normal way (destructors and
// all); answers "" once that copy has ended, or why it has not within 20 seconds.
std::string exit_ends_after(const std::function<void()>& setup) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    setup();
    std::exit(0);
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{pidfd, POLLIN, 0};
  const bool in_time = pidfd >= 0 && poll(&ended, 1, 20000) == 1;
  if (!in_time) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (pidfd >= 0) close(pidfd);
  if (!in_time) return "the exit still waited for a thread after 20 s";
  // A leak checker may set the code; the exit having ended is what counts.
  return WIFEXITED(status) ? "" : "the exit crashed";
}

// At a normal exit the process ends every thread it owns, however each one waits.
TEST(OwnedThreads, ExitEndsThem) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"a task that waits until its wake-up",
       [] {
         struct Flag {
           std::mutex mutex;
           std::condition_variable changed;
           bool woken = false;
         };
         auto flag = std::make_shared<Flag>();
         start_owned_thread(
             [flag] {
               std::unique_lock lock(flag->mutex);
               flag->changed.wait(lock, [&] { return flag->woken; });
             },
             [flag] {
               std::lock_guard lock(flag->mutex);
               flag->woken = true;
               flag->changed.notify_all();
             });
       }},
      {"a task that polls the shutdown descriptor",
       [] {
         start_owned_thread([fd = shutdown_fd()] {
           pollfd shutdown{fd, POLLIN, 0};
           while (poll(&shutdown, 1, -1) != 1) {
           }
         });
       }},
      {"a command that was run to its end", [] { (void)Command("/bin/true").output(); }},
      {"a child that still runs",
       [] { (void)Command("/bin/sh").arg("-c").arg("exec sleep 30").spawn(); }},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_ends_after(c.setup), "") << c.name;
}

// A finished thread is joined by the next start. What its task held is destroyed on that thread
// after the task returned, and may itself start a thread: the join must not hold the lock that
// start takes.
TEST(OwnedThreads, AThreadWhoseTaskStartsAnotherAsItIsDestroyedIsJoined) {
  EXPECT_EQ(exit_ends_after([] {
              std::promise<void> destroying;
              struct StartsOnDestruction {
                std::promise<void>* destroying;
                ~StartsOnDestruction() {
                  destroying->set_value();
                  // Gives the start below the time to find this thread finished and join it.
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                  start_owned_thread([] {});
                }
              };
              auto held = std::make_shared<StartsOnDestruction>(&destroying);
              start_owned_thread([held = std::move(held)] {});
              destroying.get_future().wait();
              start_owned_thread([] {});
            }),
            "");
}

}  // namespace
}  // namespace brindlemar_lib::sys
