#pragma once

// Runs Debian's v2ray in its test mode on one configuration text, without a shell.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

namespace brindlemar {

// Writes `text` to DIR/NAME.json, runs "v2ray -test -config FILE" and answers its exit code
// (-1 when it cannot start or dies by a signal); `output` gets what it printed.
inline int run_v2ray_test(const std::filesystem::path& dir, const std::string& name,
                          const std::string& text, std::string& output) {
  const std::filesystem::path config = dir / (name + ".json");
  const std::filesystem::path log = dir / (name + ".log");
  std::ofstream(config, std::ios::binary) << text;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string program = "v2ray", test = "-test", flag = "-config", file = config.string();
  char* argv[] = {program.data(), test.data(), flag.data(), file.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "v2ray", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    output = "cannot start v2ray (scripts/setup installs it): " + std::string(strerror(rc));
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(log);
  output.assign(std::istreambuf_iterator<char>(in), {});
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A test that gives v2ray documents from a private folder of its own, removed after the test.
class V2rayCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brindlemar-v2ray-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // run_v2ray_test on `text` as NAME.json in this test's folder.
  int check(const std::string& name, const std::string& text, std::string& output) const {
    return run_v2ray_test(dir_, name, text, output);
  }

  std::filesystem::path dir_;
};

}  // namespace brindlemar
