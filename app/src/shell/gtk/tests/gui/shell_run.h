#pragma once

// The program's shell run inside a test: the built-in commands, a driver thread that works the
// window while the main loop runs, and the process of its own such a test needs (a process may
// hold one GTK application only).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "lib/plugins.h"
#include "registry/builtin_commands.h"
#include "registry/runtime.h"
#include "shell/application.h"
#include "shell/main_loop.h"
#include "sys/tool_runner.h"
#include "testing/temp_dir.h"

namespace brindlemar_lib::shell::testing {

// Runs `fn` on the main loop from another thread and answers what it returns.
template <typename Fn>
auto on_main(Fn fn) {
  std::promise<decltype(fn())> done;
  auto result = done.get_future();
  run_on_main([&] { done.set_value(fn()); });
  return result.get();
}

// The program's window, looked up from a driver thread.
inline GtkWindow* main_gtk_window() {
  return on_main([]() -> GtkWindow* { return find_main_window(); });
}

inline WebKitWebView* main_view(GtkWindow* window) {
  return WEBKIT_WEB_VIEW(on_main([&] { return gtk_bin_get_child(GTK_BIN(window)); }));
}

// Evaluates `body` in the page from a driver thread; "" when it answers nothing.
inline std::string eval_from(WebKitWebView* view, const std::string& body) {
  return on_main([&] { return eval(view, body).value_or(""); });
}

// Evaluates `body` every 50 ms until `done` accepts its text or about 15 s have passed; answers
// the last text.
inline std::string poll_page(WebKitWebView* view, const std::string& body,
                             const std::function<bool(const std::string&)>& done) {
  std::string got;
  for (int i = 0; i < 300; ++i) {
    got = eval_from(view, body);
    if (done(got)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return got;
}

inline std::string wait_for(WebKitWebView* view, const std::string& body, const std::string& want) {
  return poll_page(view, body, [&](const std::string& got) { return got == want; });
}

// Runs the shell with the built-in commands and the command line "brindlemar ARGS...", its web
// data in a fresh folder named after `name`; `setup` is its set-up step. Answers the shell's exit
// status.
inline int run_test_shell(const std::string& name, const std::vector<std::string>& args,
                          std::function<std::expected<void, std::string>(Shell&)> setup) {
  const brindlemar_lib::testing::TempDir dir(name);
  const AppContext context = generate_context();
  AppEnv env;
  env.runtime = std::make_shared<Runtime>(1, 1);
  CommandTable table;
  register_builtin_commands(table);
  CommandRegistry registry(env, std::move(table));

  ShellConfig config;
  config.context = &context;
  config.registry = &registry;
  config.webview_data_dir = dir.path();
  config.events = std::make_shared<MainLoopEmitter>();
  config.open_external = [](const std::string&) {};
  config.add_plugins = [&context](Shell& shell, const ShellServices& services) {
    add_shell_plugins(shell, services, context);
  };
  config.setup = std::move(setup);
  std::vector<std::string> words = {"brindlemar"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int status = run_shell(static_cast<int>(words.size()), argv.data(), std::move(config));
  env.runtime->stop();
  return status;
}

// The shell of run_test_shell with a set-up step that starts `drive` on a thread of its own; the
// shell quits when it returns.
inline int run_program_shell(const std::string& name, const std::vector<std::string>& args,
                             const std::function<void()>& drive) {
  std::thread driver;
  const int status =
      run_test_shell(name, args, [&](Shell& shell) -> std::expected<void, std::string> {
        driver = std::thread([&drive, s = &shell] {
          drive();
          run_on_main([s] { s->quit(); });
        });
        return {};
      });
  if (driver.joinable()) driver.join();
  return status;
}

// A second start of the program only bounds a hang: a busy machine can take long to start one.
inline constexpr std::chrono::milliseconds kLaunchLimit{200000};

// Runs the one case `filter` names (of a suite named ...InProcess) in a new process of this test
// program and expects it to pass there.
inline void expect_passes_in_own_process(const std::string& filter) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  auto run = sys::run_tool(self, {"--own-process", "--gtest_filter=" + filter}, kLaunchLimit);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out;
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out;
}

}  // namespace brindlemar_lib::shell::testing
