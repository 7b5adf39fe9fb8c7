// A second launch with a deep link hands it to the running instance, which delivers it to the
// page as deep-link://new-url; the first launch's link is get_current.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "brindlemar/json.h"
#include "gui_support.h"
#include "registry/builtin_commands.h"
#include "shell/application.h"
#include "shell/main_loop.h"
#include "sys/tool_runner.h"
#include "registry/runtime.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::shell {
namespace {

// Evaluates `body` in the window's page from another thread and waits for the text.
std::string eval_from(WebKitWebView* view, const std::string& body) {
  std::promise<std::string> done;
  auto result = done.get_future();
  run_on_main([&] { done.set_value(testing::eval(view, body).value_or("")); });
  return result.get();
}

WebKitWebView* main_view() {
  std::promise<WebKitWebView*> done;
  auto result = done.get_future();
  run_on_main([&] {
    GtkWindow* window = testing::find_main_window();
    done.set_value(window ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr);
  });
  return result.get();
}

// Runs in a process of its own (see below): the process may hold one GTK application only.
TEST(DeepLinkInProcess, DISABLED_SecondLaunchForwardsItsUrlAndTheFirstIsCurrent) {
  const fs::path dir = fs::temp_directory_path() / ("bm-deeplink-" + std::to_string(getpid()));
  const AppContext context = generate_context();
  AppEnv env;
  env.runtime = std::make_shared<Runtime>(1, 1);
  CommandTable table;
  register_builtin_commands(table);
  CommandRegistry registry(env, std::move(table));

  std::string current, delivered, listened, second_err;
  int second_exit = -1;
  std::thread driver;

  ShellConfig config;
  config.context = &context;
  config.registry = &registry;
  config.webview_data_dir = dir;
  config.events = std::make_shared<MainLoopEmitter>();
  config.open_external = [](const std::string&) {};
  config.setup = [&](Shell& shell) -> std::expected<void, std::string> {
    driver = std::thread([&, s = &shell] {
      WebKitWebView* view = main_view();
      for (int i = 0;
           i < 300 &&
           eval_from(view,
                     "return String(location.href.startsWith("
                     "'brindlemar-app:') && document.readyState === 'complete')") != "true";
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      eval_from(view, std::string(testing::kPageHelpers) + "return 'ok';");
      current =
          eval_from(view, "return await window.__calls.call('plugin:deep-link|get_current', {});");
      listened = eval_from(view,
                           "return await window.__calls.call('plugin:event|listen', "
                           "{event: 'deep-link://new-url', target: {kind: 'Any'}, handler: 5});");
      auto second = sys::run_tool(BM_BINARY_DIR "/brindlemar", {"brindlemar://second/y?z=1"});
      if (second) {
        second_exit = second->exit_code.value_or(-1);
        second_err = second->err;
      }
      for (int i = 0; i < 200; ++i) {
        // The interface's own handlers may get events too; only handler 5 counts.
        delivered =
            eval_from(view, "return JSON.stringify(window.__got.filter((g) => g[0] === 5))");
        if (delivered != "[]") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      run_on_main([s] { s->quit(); });
    });
    return {};
  };
  std::string arg0 = "brindlemar", arg1 = "brindlemar://first/x";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  const int status = run_shell(2, argv, std::move(config));
  driver.join();
  env.runtime->stop();
  fs::remove_all(dir);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(current, R"({"ok":["brindlemar://first/x"]})");
  EXPECT_EQ(second_exit, 0) << second_err;
  // The interface registers listeners of its own first, so the id is the one answered.
  auto answer = brindlemar::parse_json_strict(listened);
  ASSERT_TRUE(answer && answer->contains("ok") && answer->at("ok").is_number_integer()) << listened;
  const std::string id = std::to_string(answer->at("ok").get<long long>());
  EXPECT_EQ(delivered, R"([[5,{"event":"deep-link://new-url","id":)" + id +
                           R"(,"payload":["brindlemar://second/y?z=1"]}]])");
}

TEST(DeepLink, SecondLaunchForwardsItsUrlAndTheFirstIsCurrent) {
  auto self = fs::read_symlink("/proc/self/exe");
  auto run = sys::run_tool(
      self, {"--gtest_also_run_disabled_tests", "--gtest_filter=DeepLinkInProcess.DISABLED_*"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out;
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace brindlemar_lib::shell
