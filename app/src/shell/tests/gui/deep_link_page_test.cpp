// A second launch of the program with a link that needs the user reaches the interface's link
// handler: the hidden window comes back and the interface asks before adding the subscription.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "gui_support.h"
#include "registry/builtin_commands.h"
#include "registry/runtime.h"
#include "shell/application.h"
#include "shell/main_loop.h"
#include "sys/tool_runner.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::shell {
namespace {

template <typename Fn>
auto on_main(Fn fn) {
  std::promise<decltype(fn())> done;
  auto result = done.get_future();
  run_on_main([&] { done.set_value(fn()); });
  return result.get();
}

GtkWindow* main_gtk_window() {
  return on_main([]() -> GtkWindow* { return testing::find_main_window(); });
}

// Polls `body` in the page until it answers `want` (about 15 s); answers the last text.
std::string wait_for(WebKitWebView* view, const std::string& body, const std::string& want) {
  std::string got;
  for (int i = 0; i < 300; ++i) {
    got = on_main([&] { return testing::eval(view, body).value_or(""); });
    if (got == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return got;
}

struct Outcome {
  std::string rendered, second_err, consent;
  int second_exit = -1;
  bool hidden_before = false, visible_after = false;
};

// Runs in a process of its own (see below): the process may hold one GTK application only.
TEST(DeepLinkPageInProcess, DISABLED_LinkNeedingTheUserShowsTheWindowAndAsks) {
  const fs::path dir = fs::temp_directory_path() / ("bm-deeplink-page-" + std::to_string(getpid()));
  const AppContext context = generate_context();
  AppEnv env;
  env.runtime = std::make_shared<Runtime>(1, 1);
  CommandTable table;
  register_builtin_commands(table);
  CommandRegistry registry(env, std::move(table));

  Outcome outcome;
  std::thread driver;
  ShellConfig config;
  config.context = &context;
  config.registry = &registry;
  config.webview_data_dir = dir;
  config.events = std::make_shared<MainLoopEmitter>();
  config.open_external = [](const std::string&) {};
  config.setup = [&](Shell& shell) -> std::expected<void, std::string> {
    driver = std::thread([&, s = &shell] {
      GtkWindow* window = main_gtk_window();
      WebKitWebView* view =
          WEBKIT_WEB_VIEW(on_main([&] { return gtk_bin_get_child(GTK_BIN(window)); }));
      // The interface is up once its root has rendered and its link listener had time to register.
      outcome.rendered = wait_for(
          view, "return String(document.querySelector('[data-testid=client-app]') !== null)",
          "true");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      outcome.hidden_before = on_main([&] {
        gtk_widget_hide(GTK_WIDGET(window));
        return !gtk_widget_get_visible(GTK_WIDGET(window));
      });
      auto second =
          sys::run_tool(BM_BINARY_DIR "/brindlemar", {"brindlemar://sub/https//p.example/s?a=1"});
      if (second) {
        outcome.second_exit = second->exit_code.value_or(-1);
        outcome.second_err = second->err;
      }
      outcome.consent =
          wait_for(view,
                   "const d = document.querySelector('[data-testid=deeplink-consent-detail]');"
                   "return d ? d.textContent : '';",
                   "https://p.example/s?a=1");
      outcome.visible_after =
          on_main([&] { return gtk_widget_get_visible(GTK_WIDGET(window)) != 0; });
      run_on_main([s] { s->quit(); });
    });
    return {};
  };
  std::string arg0 = "brindlemar";
  char* argv[] = {arg0.data(), nullptr};
  const int status = run_shell(1, argv, std::move(config));
  driver.join();
  env.runtime->stop();
  fs::remove_all(dir);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(outcome.rendered, "true");
  EXPECT_TRUE(outcome.hidden_before);
  EXPECT_EQ(outcome.second_exit, 0) << outcome.second_err;
  EXPECT_EQ(outcome.consent, "https://p.example/s?a=1");
  EXPECT_TRUE(outcome.visible_after);
}

TEST(DeepLinkPage, LinkNeedingTheUserShowsTheWindowAndAsks) {
  auto self = fs::read_symlink("/proc/self/exe");
  auto run = sys::run_tool(
      self, {"--gtest_also_run_disabled_tests", "--gtest_filter=DeepLinkPageInProcess.DISABLED_*"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out;
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace brindlemar_lib::shell
