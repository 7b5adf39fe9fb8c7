#pragma once

#include <string_view>

#include "registry/app_env.h"
#include "registry/run_events.h"

// The program's answers to the tray's choices, the close of the window `main`, reopening, and the
// clean-up on exit.
namespace brindlemar_lib {

// "quit" exits with 0, "show" shows and focuses `main`, "toggle" emits tray://toggle; other ids
// do nothing.
void on_tray_menu_event(AppHandle& app, const AppEnv& env, std::string_view id);

// Answers whether the event is to be prevented: a close request is, and the window is hidden
// instead, its page kept alive.
bool on_main_window_event(MainWindowOps& window, WindowEvent event);

void on_run_event(AppHandle& app, const AppEnv& env, RunEvent event);

// The exit steps: kill the core and korvantide children (not waiting for them), turn the system
// proxies off, delete the TUN lock file. Never fails and waits for no child.
void run_exit_steps(const AppEnv& env);

// Ends the process once the exit steps have run: output is flushed, and nothing is destroyed or
// joined, so blocking tasks still running (an open administrator prompt, a download) hold nothing
// back; tied children end with the process.
[[noreturn]] void end_process(int status);

}  // namespace brindlemar_lib
