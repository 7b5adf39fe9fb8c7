#include "proxy/gsettings_proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace brindlemar_lib::proxy::gsettings {
namespace {

namespace fs = std::filesystem;

// Real GIO with Debian's schemas: each case has a keyfile of its own. The keyfile is also what the
// test reads back, so every check sees what another program on the desktop would.
class Keyfile {
 public:
  Keyfile() {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("bm-gsettings-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Keyfile() { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / "keyfile"; }

  // Seeds the file with GVariant texts by group ("system/proxy", "system/proxy/http", ...).
  void seed(const std::map<std::string, std::map<std::string, std::string>>& groups) const {
    std::ofstream out(file());
    for (const auto& [group, keys] : groups) {
      out << "[" << group << "]\n";
      for (const auto& [key, value] : keys) out << key << "=" << value << "\n";
    }
  }

  // What the file says for `group`/`key`, or "" when it holds no value.
  std::string value(const std::string& group, const std::string& key) const {
    std::ifstream in(file());
    std::string line, current;
    while (std::getline(in, line)) {
      if (line.starts_with('[')) {
        current = line.substr(1, line.size() - 2);
      } else if (current == group && line.starts_with(key + "=")) {
        return line.substr(key.size() + 1);
      }
    }
    return "";
  }

 private:
  fs::path dir_;
};

using Groups = std::map<std::string, std::map<std::string, std::string>>;

const Groups kCorp = {{"system/proxy", {{"mode", "'manual'"}}},
                      {"system/proxy/http", {{"host", "'corp.proxy'"}, {"port", "3128"}}},
                      {"system/proxy/https", {{"host", "'corp.proxy'"}, {"port", "3128"}}}};

Groups ours_with(Groups extra, const std::string& mode = "'manual'") {
  extra["system/proxy"]["mode"] = mode;
  extra["system/proxy/socks"] = {{"host", "'127.0.0.1'"}, {"port", "10808"}};
  if (!extra.contains("system/proxy/http")) {
    extra["system/proxy/http"] = {{"host", "'127.0.0.1'"}, {"port", "10809"}};
  }
  if (!extra.contains("system/proxy/https")) {
    extra["system/proxy/https"] = {{"host", "'127.0.0.1'"}, {"port", "10809"}};
  }
  return extra;
}

TEST(GsettingsProxy, SetWritesManualModeWithOurAddressAndPorts) {
  Keyfile keys;
  keys.seed(kCorp);
  auto backend = Backend::keyfile(keys.file());
  ASSERT_TRUE(keeps_settings(*backend));
  ASSERT_TRUE(set(*backend, "10808", "10809").has_value());
  EXPECT_EQ(keys.value("system/proxy", "mode"), "'manual'");
  EXPECT_EQ(keys.value("system/proxy/socks", "host"), "'127.0.0.1'");
  EXPECT_EQ(keys.value("system/proxy/socks", "port"), "10808");
  for (const char* group : {"system/proxy/http", "system/proxy/https"}) {
    EXPECT_EQ(keys.value(group, "host"), "'127.0.0.1'") << group;
    EXPECT_EQ(keys.value(group, "port"), "10809") << group;
  }
}

TEST(GsettingsProxy, SetThatCannotTakeEffectFailsAndWritesNothing) {
  struct Case {
    const char* name;
    bool memory;
    std::string socks, http;
    std::string error;
  };
  const Case cases[] = {
      // GIO's silent fallback when dconf is missing: nothing would reach any program.
      {"in-memory back end", true, "10808", "10809", std::string(kNoProxySettings)},
      {"port that is not a number", false, "socks", "10809", "invalid proxy port 'socks'"},
      {"port out of range", false, "10808", "70000", "invalid proxy port '70000'"},
  };
  for (const auto& c : cases) {
    Keyfile keys;
    keys.seed(kCorp);
    auto backend = c.memory ? Backend::memory() : Backend::keyfile(keys.file());
    auto result = set(*backend, c.socks, c.http);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(keys.value("system/proxy/http", "host"), "'corp.proxy'") << c.name;
    EXPECT_EQ(keys.value("system/proxy/socks", "host"), "") << c.name;
  }
  EXPECT_FALSE(keeps_settings(*Backend::memory()));
}

// One key locked by the administrator: the whole set fails and the keys stay as they were.
TEST(GsettingsProxy, SetWithALockedKeyFailsAndWritesNothing) {
  Keyfile keys;
  keys.seed(kCorp);
  const fs::path admin = keys.file().parent_path() / "admin";
  fs::create_directories(admin);
  std::ofstream(admin / "locks") << "/system/proxy/https/port\n";
  auto backend = Backend::keyfile(keys.file(), admin);
  auto result = set(*backend, "10808", "10809");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the desktop's proxy settings are locked");
  EXPECT_EQ(keys.value("system/proxy", "mode"), "'manual'");
  EXPECT_EQ(keys.value("system/proxy/http", "host"), "'corp.proxy'");
  EXPECT_EQ(keys.value("system/proxy/http", "port"), "3128");
  EXPECT_EQ(keys.value("system/proxy/socks", "host"), "");
  EXPECT_EQ(keys.value("system/proxy/socks", "port"), "");
  EXPECT_EQ(keys.value("system/proxy/https", "port"), "3128");
}

// Turning off, with the sweep's fixed ports: only what points at 127.0.0.1:10808 / 10809 goes.
TEST(GsettingsProxy, TurnOffTouchesOnlyWhatPointsAtUs) {
  struct Case {
    const char* name;
    Groups before;
    std::string mode_after;
    std::map<std::string, std::string> hosts_after;  // child group -> host value in the file
  };
  const Case cases[] = {
      {"the user's own corp.proxy:3128",
       kCorp,
       "'manual'",
       {{"http", "'corp.proxy'"}, {"https", "'corp.proxy'"}, {"socks", ""}}},
      {"all three ours",
       ours_with({}),
       "'none'",
       {{"http", "'127.0.0.1'"}, {"https", "'127.0.0.1'"}, {"socks", "'127.0.0.1'"}}},
      {"ours beside the user's web proxies",
       ours_with({{"system/proxy/http", {{"host", "'corp.proxy'"}, {"port", "3128"}}},
                  {"system/proxy/https", {{"host", "'corp.proxy'"}, {"port", "3128"}}}}),
       "'manual'",
       {{"http", "'corp.proxy'"}, {"https", "'corp.proxy'"}, {"socks", ""}}},
      {"ours beside the user's ftp proxy",
       ours_with({{"system/proxy/ftp", {{"host", "'ftp.corp'"}, {"port", "21"}}}}),
       "'manual'",
       {{"http", ""}, {"https", ""}, {"socks", ""}, {"ftp", "'ftp.corp'"}}},
      {"ours but switched off",
       ours_with({}, "'none'"),
       "'none'",
       {{"http", "'127.0.0.1'"}, {"socks", "'127.0.0.1'"}}},
      {"the local host on other ports",
       {{"system/proxy", {{"mode", "'manual'"}}},
        {"system/proxy/socks", {{"host", "'127.0.0.1'"}, {"port", "1080"}}}},
       "'manual'",
       {{"socks", "'127.0.0.1'"}}},
  };
  for (const auto& c : cases) {
    Keyfile keys;
    keys.seed(c.before);
    auto backend = Backend::keyfile(keys.file());
    turn_off_ours(*backend, "10808", "10809");
    EXPECT_EQ(keys.value("system/proxy", "mode"), c.mode_after) << c.name;
    for (const auto& [child, host] : c.hosts_after) {
      EXPECT_EQ(keys.value("system/proxy/" + child, "host"), host) << c.name << " " << child;
    }
  }
}

TEST(GsettingsProxy, SetThenTurnOffWithThosePortsRestoresNoProxy) {
  Keyfile keys;
  auto backend = Backend::keyfile(keys.file());
  ASSERT_TRUE(set(*backend, "20808", "20809").has_value());
  turn_off_ours(*backend, "10808", "10809");  // the sweep's ports: not ours this time
  EXPECT_EQ(keys.value("system/proxy", "mode"), "'manual'");
  turn_off_ours(*backend, "20808", "20809");
  EXPECT_EQ(keys.value("system/proxy", "mode"), "'none'");
}

// As in the program: the back end made where a main loop runs (its file monitors reload the file
// there, on every write of ours), and the writes coming from a worker thread. Each write must land
// whole: the reload that swapped in the file as it was between two writes lost the HTTPS key.
TEST(GsettingsProxy, WritesFromAnotherThreadThanTheLoopLandWhole) {
  Keyfile keys;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::promise<std::shared_ptr<Backend>> made;
  std::thread loop_thread([&] {
    g_main_context_push_thread_default(context);
    auto backend = Backend::keyfile(keys.file());
    made.set_value(backend);
    backend.reset();
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  auto backend = made.get_future().get();
  std::string lost;
  for (int round = 0; round < 200 && lost.empty(); ++round) {
    const std::string socks = std::to_string(20000 + round * 2);
    const std::string http = std::to_string(20001 + round * 2);
    ASSERT_TRUE(set(*backend, socks, http).has_value());
    const std::string got =
        keys.value("system/proxy", "mode") + " " + keys.value("system/proxy/socks", "port") + " " +
        keys.value("system/proxy/http", "port") + " " + keys.value("system/proxy/https", "port");
    if (got != "'manual' " + socks + " " + http + " " + http)
      lost = "round " + std::to_string(round) + ": " + got;
    turn_off_ours(*backend, socks, http);
    if (keys.value("system/proxy", "mode") != "'none'")
      lost = "round " + std::to_string(round) + ": still on";
  }
  EXPECT_EQ(lost, "");
  // The back end goes on the loop's thread, where its monitors live.
  g_main_context_invoke(
      context,
      [](gpointer data) -> gboolean {
        static_cast<std::shared_ptr<Backend>*>(data)->reset();
        return G_SOURCE_REMOVE;
      },
      &backend);
  g_main_context_invoke(
      context,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  loop_thread.join();
  g_main_loop_unref(loop);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace brindlemar_lib::proxy::gsettings
