// The program's "vpn" plugin: its jobs run on the blocking pool, and the widget snapshot lands in
// a private file.
#include "lib/vpn_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/post.hpp>
#include <chrono>
#include <fstream>
#include <future>

#include "registry/runtime.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace brindlemar_lib {
namespace {

// Every I/O worker is held by a job of its own: a widget write still answers, because it runs on
// the blocking pool.
TEST(VpnPlugin, TheWidgetWriteRunsOnTheBlockingPoolNotTheWorkers) {
  const testing::TempDir dir("vpn-plugin-pool");
  auto runtime = std::make_shared<Runtime>(1, 1);
  std::promise<void> release;
  std::promise<void> holding;
  asio::post(runtime->io(), [&] {
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();

  const PluginHandler plugin = make_vpn_plugin(group_defaults_in(dir.path() / "suite"), runtime);
  std::promise<Answer> answered;
  ASSERT_TRUE(plugin(PluginCall{"write_widget",
                                {{"payload", {{"serverCode", "DE"}}}},
                                Responder([&](Answer a) { answered.set_value(std::move(a)); })}));
  auto answer = answered.get_future();
  const bool in_time = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(in_time) << "the write waited for the I/O worker";
  EXPECT_EQ(answer.get(), Json({{"ok", true}}));
  runtime->stop();
}

TEST(VpnPlugin, TheProgramsGroupDefaultsArePrivateAndWhole) {
  const testing::TempDir dir("vpn-plugin-files");
  const fs::path suite = dir.path() / "config" / "group.com.brindlemar.app";
  auto defaults = group_defaults_in(suite);
  ASSERT_TRUE(defaults->set("snapshot", R"({"a":1})"));
  ASSERT_TRUE(defaults->set("snapshot", R"({"a":2})"));
  std::ifstream in(defaults->file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"snapshot":"{\"a\":2}"})");
  struct stat st {};
  ASSERT_EQ(stat(defaults->file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(suite.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(suite), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace brindlemar_lib
