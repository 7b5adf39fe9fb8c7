/*
 * Tests both outcomes of the context build. A failure ends the process, so it runs in a forked
 * child whose standard error comes back through a pipe. A success runs in the test process, where
 * the factory measures the thread it is on.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace brindlemar_lib {
namespace {

// Runs the context build in a child process and answers its exit status and standard error.
std::pair<int, std::string> run_in_child(const std::function<shell::AppContext()>& factory) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    build_context_on_thread(factory);
    // The child must not return into the test runner, or it would go on with the remaining tests.
    _exit(0);
  }
  // While the parent held a write end, the read loop would never see the end of the pipe.
  close(fds[1]);
  std::string err;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // An end by signal, as abort gives, becomes -1 and cannot be mistaken for a status.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// The message holds a line break, which must arrive as a space to keep the report on one line.
TEST(ContextThread, AFailingFactoryExits101WithOneLine) {
  auto [code, err] = run_in_child([]() -> shell::AppContext {
    throw std::runtime_error("constant does not parse\nat line 2");
  });
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err,
            "the generated application context failed during its creation: "
            "constant does not parse at line 2\n");
}

TEST(ContextThread, RunsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const auto main_id = pthread_self();
  auto ctx = build_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), main_id);
    return shell::generate_context();
  });
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(ctx.version, "3.0.5");
}

}  // namespace
}  // namespace brindlemar_lib
