#pragma once

// The shell's one interface to a platform's toolkit: the application and its loop, the window
// `main` with its web view (the asset scheme, the page's bridge), the tray, and the desktop's
// handler for links. A back end per platform implements it (shell/gtk on Linux) and defines
// run_shell (application.h) as run_shell_on over its engine; no toolkit type appears here.
//
// The platform's plugins that need no engine state are declared beside the shell's own and
// defined by the back end: the clipboard (page_plugins.h) and the notifier (notifier.h).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registry/plugin_host.h"
#include "registry/registry.h"
#include "registry/run_events.h"
#include "shell/application.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/tray_options.h"

namespace brindlemar_lib::shell {

// What the application reports, on the main thread.
struct EngineEvents {
  std::function<void()> activate;  // a launch without URLs, the first or a later one
  std::function<void(const std::vector<std::string>& uris)> open;  // a launch with URLs
  std::function<void()> exit_signal;                               // SIGTERM or SIGINT
};

// The window to open, and what its view's bridge serves.
struct WindowSpec {
  std::string label;
  const WindowConfig* config = nullptr;
  std::filesystem::path webview_data_dir;  // the view's local storage
  std::vector<std::filesystem::path> icon_files;
  // Non-empty: a WebDriver session may drive the view, under this name (test runs only).
  std::string automation_name;
  std::optional<int> frame_probe;  // the start benchmark's socket (frame_probe.h)
  const AppContext* context = nullptr;
  const CommandRegistry* registry = nullptr;
  const PluginHost* plugins = nullptr;
  std::function<void(const std::string&)> open_external;
};

// An open window with its web view and the view's bridge. Main thread only.
class EngineWindow : public MainWindowOps {
 public:
  virtual Bridge& bridge() = 0;
  // Applies the configured minimum size and size, then centres the window.
  virtual void fit(const WindowConfig& config) = 0;
  // Routes the window's close request through `handler`.
  virtual void add_listener(WindowEventHandler handler) = 0;
  // Requests the page and shows the window now.
  virtual void load_and_show() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Runs the single-instance application `application_id` on the calling (main) thread until
  // quit; a second launch hands its URLs to the running one. Answers the loop's exit status.
  virtual int run(int argc, char** argv, const std::string& application_id,
                  EngineEvents events) = 0;
  virtual void quit() = 0;
  // Opens `spec`'s window; the application runs while it exists. `on_closed` runs when the
  // window is gone, and the caller drops the window there.
  virtual std::unique_ptr<EngineWindow> open_window(const WindowSpec& spec,
                                                    std::function<void()> on_closed) = 0;
  // The window plugin over the window that `current` answers (none while there is none).
  // `set_background_color` keeps its colour in `first_frame_file` (first_frame.h).
  virtual PluginHandler window_plugin(std::function<EngineWindow*()> current,
                                      std::filesystem::path first_frame_file) = 0;
  // Builds the tray menu, then the tray icon (see TrayOptions).
  virtual std::expected<void, std::string> build_tray(const TrayOptions& options) = 0;
  // Opens `url` with the desktop's default handler.
  virtual void open_external(const std::string& url) = 0;
};

// run_shell over `engine`, which outlives the call.
int run_shell_on(Engine& engine, int argc, char** argv, ShellConfig config);

}  // namespace brindlemar_lib::shell
