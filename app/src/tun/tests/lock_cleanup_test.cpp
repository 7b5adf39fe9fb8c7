// The TUN lock as the start-up and the exit delete it: the lock goes, nothing else of its folder
// does (the engine's pid files are root's, in its own folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tun/commands.h"
#include "tun/tun.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::tun {
namespace {

TEST(TunLockCleanup, OnlyTheLockOfItsFolderGoes) {
  const fs::path tmp = fs::temp_directory_path() / ("bm-tun-lock-" + std::to_string(getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"brindlemar_tun.lock", true},      {"brindlemar_tun_7.pid", false},
      {"brindlemar_sb.log", false},       {"Brindlemar_tun.lock", false},
      {"brindlemar_tun.lock.bak", false}, {"other.lock", false},
  };
  for (const auto& c : cases) std::ofstream(tmp / c.name) << "1";
  AppEnv env;  // no runtime folder: the lock lives in the data folder
  env.data_dir = tmp;
  ASSERT_EQ(lock_path(tmp), tmp / "brindlemar_tun.lock");

  remove_lock(env);

  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
  // No lock, no folder, or no known folder at all, is no error.
  remove_lock(env);
  env.data_dir = tmp / "missing";
  remove_lock(env);
  env.data_dir = std::unexpected(std::string("no home"));
  remove_lock(env);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace brindlemar_lib::tun
