// Runs inside a private D-Bus session with GSETTINGS_BACKEND=keyfile (see app/CMakeLists.txt): the
// commands reach the desktop's settings through GIO's default back end, exactly as in a session.
#include "proxy/desktop_proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "lib/run_handlers.h"
#include "proxy/commands.h"
#include "proxy/system_proxy.h"
#include "registry/runtime.h"
#include "testing/command_call.h"

namespace brindlemar_lib::proxy {
namespace {

namespace fs = std::filesystem;
using brindlemar::Json;

// What the `gsettings` tool, a separate process, reads for `key`.
std::string gsettings_get(const std::string& schema, const std::string& key) {
  const std::string cmd = "gsettings get " + schema + " " + key;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Writes through this process's own default back end, as another program of the session would
// (the back end caches the file, so an outside writer would not be seen until the main loop ran).
void gsettings_set(const std::string& schema, const std::string& key, const std::string& value) {
  GSettings* settings = g_settings_new(schema.c_str());
  const bool ok = key == "port" ? g_settings_set_int(settings, key.c_str(), std::stoi(value))
                                : g_settings_set_string(settings, key.c_str(), value.c_str());
  g_settings_sync();
  g_object_unref(settings);
  ASSERT_TRUE(ok) << schema << " " << key;
}

void gsettings_reset_all() {
  for (const char* schema :
       {"org.gnome.system.proxy", "org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
        "org.gnome.system.proxy.socks", "org.gnome.system.proxy.ftp"}) {
    GSettings* settings = g_settings_new(schema);
    GSettingsSchema* described = nullptr;
    g_object_get(settings, "settings-schema", &described, nullptr);
    gchar** keys = g_settings_schema_list_keys(described);
    for (gchar** k = keys; *k; ++k) g_settings_reset(settings, *k);
    g_strfreev(keys);
    g_settings_schema_unref(described);
    g_object_unref(settings);
  }
  g_settings_sync();
}

using brindlemar_lib::testing::call_command;

const Json kPorts = {{"socksPort", "10808"}, {"httpPort", "10809"}};

class DesktopProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    gsettings_reset_all();
    env_.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars_.find(std::string(name));
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
    env_.runtime = std::make_shared<Runtime>(1, 2);
    env_.platform = sys::Platform::linux_desktop;
  }
  void TearDown() override { env_.runtime->stop(); }
  CommandRegistry registry() {
    CommandTable table;
    register_commands(table);
    return CommandRegistry(env_, std::move(table));
  }

  AppEnv env_;
  std::map<std::string, std::string> vars_;
};

// Every check reads through a fresh `gsettings` process, which sees only what reached the file.
TEST_F(DesktopProxy, SetClearAndSweepThroughGioDefaultBackend) {
  auto commands = registry();
  EXPECT_EQ(call_command(commands, "set_system_proxy", kPorts), Answer(Json(nullptr)));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.socks", "host"), "'127.0.0.1'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.socks", "port"), "10808");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.https", "port"), "10809");

  EXPECT_EQ(call_command(commands, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'none'");

  // A failed set remembers nothing, so the next clean-up sweeps (which spares the user's proxies).
  EXPECT_EQ(call_command(commands, "set_system_proxy", {{"socksPort", "x"}, {"httpPort", "10809"}}),
            Answer(std::unexpected(std::string("invalid proxy port 'x'"))));
  EXPECT_TRUE(env_.states->manage<ProxyMemory>().services().empty());
}

TEST_F(DesktopProxy, UsersOwnProxySurvivesCleanupAndStartupSweep) {
  gsettings_set("org.gnome.system.proxy", "mode", "manual");
  gsettings_set("org.gnome.system.proxy.http", "host", "corp.proxy");
  gsettings_set("org.gnome.system.proxy.http", "port", "3128");
  auto commands = registry();
  EXPECT_EQ(call_command(commands, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  clear_stale_system_proxies(env_);
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "host"), "'corp.proxy'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "port"), "3128");
}

TEST_F(DesktopProxy, StaleLocalProxyOfAnEarlierRunIsSweptAtStart) {
  gsettings_set("org.gnome.system.proxy", "mode", "manual");
  gsettings_set("org.gnome.system.proxy.socks", "host", "127.0.0.1");
  gsettings_set("org.gnome.system.proxy.socks", "port", "10808");
  gsettings_set("org.gnome.system.proxy.http", "host", "corp.proxy");
  gsettings_set("org.gnome.system.proxy.http", "port", "3128");
  clear_stale_system_proxies(env_);
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.socks", "host"), "''");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "host"), "'corp.proxy'");
}

// A KDE Plasma session with its config tool: kioslaverc, not GSettings, carries the proxies.
TEST_F(DesktopProxy, KdeSessionUsesItsConfigTool) {
  const fs::path tools = fs::temp_directory_path() / ("bm-kde-" + std::to_string(getpid()));
  fs::remove_all(tools);
  fs::create_directories(tools);
  const fs::path fake = fs::path(BM_SOURCE_DIR) / "tests/fakes/bin/kconfig";
  fs::create_symlink(fake, tools / "kwriteconfig6");
  fs::create_symlink(fake, tools / "kreadconfig6");
  env_.tools = sys::ToolPath(tools);
  vars_["XDG_CURRENT_DESKTOP"] = "KDE";
  EXPECT_EQ(linux_store(env_), LinuxStore::kde);

  auto commands = registry();
  EXPECT_EQ(call_command(commands, "set_system_proxy", kPorts), Answer(Json(nullptr)));
  const auto state = [&] {
    std::ifstream in(tools / "kconfig.json");
    return Json::parse(in);
  };
  const std::string group = "kioslaverc/Proxy Settings/";
  EXPECT_EQ(state()[group + "ProxyType"], "1");
  EXPECT_EQ(state()[group + "socksProxy"], "socks://127.0.0.1 10808");
  EXPECT_EQ(state()[group + "httpsProxy"], "http://127.0.0.1 10809");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'none'");

  EXPECT_EQ(call_command(commands, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  EXPECT_EQ(state()[group + "ProxyType"], "0");

  // The user's own web proxy beside ours: only ours is cleared.
  EXPECT_EQ(call_command(commands, "set_system_proxy", kPorts), Answer(Json(nullptr)));
  std::system(
      ("'" + (tools / "kwriteconfig6").string() +
       "' --file kioslaverc --group 'Proxy Settings' --key httpProxy 'http://corp.proxy 3128'")
          .c_str());
  EXPECT_EQ(call_command(commands, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  EXPECT_EQ(state()[group + "ProxyType"], "1");
  EXPECT_EQ(state()[group + "httpProxy"], "http://corp.proxy 3128");
  EXPECT_EQ(state()[group + "socksProxy"], "");

  // Without the tool a KDE session falls back to GSettings.
  fs::remove_all(tools);
  EXPECT_EQ(linux_store(env_), LinuxStore::gsettings);
}

TEST(DesktopStore, KdeOnlyWhenTheSessionNamesIt) {
  const std::pair<const char*, bool> cases[] = {
      {"KDE", true},         {"ubuntu:KDE", true},    {"KDE:x", true},
      {"GNOME:x:KDE", true}, {"GNOME", false},        {"KDE-like", false},
      {"xKDE", false},       {"ubuntu:GNOME", false}, {"", false}};
  const fs::path tools = fs::temp_directory_path() / ("bm-kde-s-" + std::to_string(getpid()));
  fs::create_directories(tools);
  const fs::path fake = fs::path(BM_SOURCE_DIR) / "tests/fakes/bin/kconfig";
  fs::create_symlink(fake, tools / "kwriteconfig5");
  fs::create_symlink(fake, tools / "kreadconfig5");
  for (const auto& [desktop, kde] : cases) {
    AppEnv env;
    env.tools = sys::ToolPath(tools);
    env.environment = [d = std::string(desktop)](std::string_view) { return std::optional(d); };
    EXPECT_EQ(linux_store(env) == LinuxStore::kde, kde) << desktop;
  }
  fs::remove_all(tools);
}

// Quit while the page's clear is still on its way: the clear, on a worker, reaches the settings
// through the main loop, and the main loop is running the exit steps, which clear as well. Run in
// a child process of its own so that a hang ends there, by its time limit, and fails this test.
constexpr unsigned kLimitSeconds = 10;

void clear_from_a_worker_while_the_loop_runs_the_exit_steps(AppEnv& env) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(kLimitSeconds));
    std::cerr << "the clear and the exit steps did not both return within " << kLimitSeconds << " s"
              << std::endl;
    std::_Exit(2);
  }).detach();
  if (!set_system_proxy(env, "10808", "10809") ||
      gsettings_get("org.gnome.system.proxy", "mode") != "'manual'") {
    std::cerr << "the proxy was not set" << std::endl;
    std::_Exit(3);
  }
  struct Run {
    AppEnv* env;
    GMainLoop* loop;
    std::thread worker;
  } run{&env, g_main_loop_new(nullptr, FALSE), {}};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Run*>(data);
        r->worker = std::thread([r] {
          clear_system_proxy(*r->env);
          g_idle_add(
              [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
              },
              r->loop);
        });
        // The worker's clear has taken the remembered store out; now the quit comes.
        auto& memory = r->env->states->manage<ProxyMemory>();
        while (!memory.services().empty())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        run_exit_steps(*r->env);
        return G_SOURCE_REMOVE;
      },
      &run);
  g_main_loop_run(run.loop);
  run.worker.join();
  g_main_loop_unref(run.loop);
  const std::string mode = gsettings_get("org.gnome.system.proxy", "mode");
  if (mode != "'none'") {
    std::cerr << "the proxy is still " << mode << std::endl;
    std::_Exit(4);
  }
  std::_Exit(0);
}

TEST_F(DesktopProxy, ClearFromThePageWhileTheExitStepsRunBothReturnAndTheProxyIsOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(clear_from_a_worker_while_the_loop_runs_the_exit_steps(env_),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindlemar_lib::proxy
