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

TEST(StartupCleanup, TunLockAndPidFilesOfAnEarlierRun) {
  const fs::path tmp = fs::temp_directory_path() / ("bm-startup-" + std::to_string(getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"brindlemar_tun.lock", true},
      {"brindlemar_tun_7.pid", true},
      {"brindlemar_tun_123456.pid", true},
      {"brindlemar_tun_.pid", true},  // nothing between prefix and suffix
      {"brindlemar_tun_7.pid.bak", false},
      {"Brindlemar_tun_7.pid", false},
      {"brindlemar_tun_7.PID", false},
      {"brindlemar_tun.pid", false},
      {"brindlemar_sb.log", false},
      {"other.lock", false},
  };
  for (const auto& c : cases) std::ofstream(tmp / c.name) << "1";
  // A folder that matches the pattern stays: its deletion fails and is ignored.
  fs::create_directories(tmp / "brindlemar_tun_9.pid" / "inner");

  remove_stale_tun_files(tmp);

  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(tmp / "brindlemar_tun_9.pid"));
  // A temp folder that cannot be listed (or is missing) is passed over.
  remove_stale_tun_files(tmp / "missing");
  fs::remove_all(tmp);
}

// A folder named like a pid file is not ours to delete, empty or not; a link of that name is.
TEST(StartupCleanup, FoldersNamedLikePidFilesStay) {
  const fs::path tmp = fs::temp_directory_path() / ("bm-startup-dirs-" + std::to_string(getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp / "elsewhere");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool kept;
  };
  const Case cases[] = {
      {"brindlemar_tun_1.pid", [](const fs::path& p) { fs::create_directory(p); }, true},
      {"brindlemar_tun_2.pid",
       [](const fs::path& p) {
         fs::create_directory(p);
         std::ofstream(p / "inner") << "x";
       },
       true},
      {"brindlemar_tun_3.pid",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::none);
       },
       true},
      {"brindlemar_tun_4.pid",
       [&](const fs::path& p) { fs::create_directory_symlink(tmp / "elsewhere", p); }, false},
      {"brindlemar_tun_5.pid", [](const fs::path& p) { std::ofstream(p) << "5"; }, false},
  };
  for (const auto& c : cases) c.make(tmp / c.name);

  remove_stale_tun_files(tmp);

  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(tmp / c.name)), c.kept) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(tmp / "elsewhere"));
  fs::permissions(tmp / "brindlemar_tun_3.pid", fs::perms::owner_all);
  fs::remove_all(tmp);
}

// Runs the context build in a child process and answers its exit status and standard error.
std::pair<int, std::string> run_in_child(const std::function<shell::AppContext()>& factory) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    build_context_on_thread(factory);
    _exit(0);
  }
  close(fds[1]);
  std::string err;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(ContextThread, AFailingFactoryExits101WithOneLine) {
  auto [code, err] = run_in_child([]() -> shell::AppContext {
    throw std::runtime_error("constant does not parse\nat line 2");
  });
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err,
            "the generated application context failed during its creation: constant does not "
            "parse at line 2\n");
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
