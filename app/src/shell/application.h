#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "registry/plugin_host.h"
#include "registry/registry.h"
#include "registry/run_events.h"
#include "shell/context.h"
#include "shell/main_loop_emitter.h"
#include "shell/tray_options.h"
#include "sys/paths.h"

namespace brindlemar_lib::shell {

class Shell;
struct DeepLinkState;

// What the shell hands the program's plugins before its window exists.
struct ShellServices {
  std::shared_ptr<const DeepLinkState> deep_links;  // the URLs that started the program
  std::function<void(const std::string&)> open_external;
  std::function<void(int)> exit;  // leaves through the exit steps with this status
  std::function<void()> restart;  // leaves through the exit steps, then starts the program again
};

struct ShellConfig {
  const AppContext* context = nullptr;
  const CommandRegistry* registry = nullptr;
  std::filesystem::path webview_data_dir;
  // Where the configured icon files are (the resource folder).
  std::filesystem::path resource_dir;
  std::shared_ptr<MainLoopEmitter> events;
  // Registers the program's plugins that the page may call from its start (lib/plugins.h); the
  // shell's own event, app and window plugins follow them.
  std::function<void(Shell&, const ShellServices&)> add_plugins;
  // The setup step: runs once on the main thread after the window `main` exists, before the
  // loop serves anything else. An error ends the start-up.
  std::function<std::expected<void, std::string>(Shell&)> setup;
  // Opens a URL in the system's default handler (tests record instead).
  std::function<void(const std::string&)> open_external;
  // The run events: reopen (a second launch without a URL), exit requested, exit.
  std::function<void(Shell&, RunEvent)> on_run_event;
  std::string application_id = std::string(sys::kBundleIdentifier);
  // Set by the process plugin's restart: run_shell then answers after the exit steps, and the
  // caller starts the program again.
  std::shared_ptr<bool> restart_requested = std::make_shared<bool>(false);
  // A test run's WebDriver may drive the window's view (see take_automation_request).
  bool automation = false;
  // The start benchmark's report socket (see take_frame_probe); none in a user's start.
  std::optional<int> frame_probe;
};

// What the setup step and the later modules reach of the running shell. No GTK types here.
class Shell : public AppHandle {
 public:
  // Registers a plugin on the running application.
  virtual std::expected<void, std::string> add_plugin(std::string name, PluginHandler handler) = 0;
  // Applies the configured minimum size and size of the window `main` and centres it; false
  // when there is no window.
  virtual bool fit_main_window() = 0;
  // Builds the tray menu, then the tray icon (see TrayOptions).
  virtual std::expected<void, std::string> build_tray(const TrayOptions& options) = 0;
  // Delivers an event to the page now (main thread).
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Exits with status 0 (see AppHandle::exit).
  virtual void quit() = 0;
  // Adds a listener of the window `main`'s events; false when there is no window.
  virtual bool add_main_window_listener(WindowEventHandler handler) = 0;
};

// Runs the single-instance application and its event loop on the calling (main) thread until the
// program ends; answers the exit status. A second launch hands its deep-link URLs to the running
// instance and answers 0. The platform's back end defines it over its engine (engine.h).
int run_shell(int argc, char** argv, ShellConfig config);

}  // namespace brindlemar_lib::shell
