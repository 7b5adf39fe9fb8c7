#include "shell/application.h"

#include <cstdlib>
#include <optional>

#include "shell/engine.h"
#include "shell/first_frame.h"
#include "shell/page_plugins.h"
#include "sys/log.h"

namespace brindlemar_lib::shell {

namespace {

// The running shell over its platform's engine: the plugins, the window `main` and its run
// events. Main thread only.
class HostedShell final : public Shell {
 public:
  HostedShell(Engine& engine, ShellConfig config)
      : engine_(engine),
        config_(std::move(config)),
        deep_links_(std::make_shared<DeepLinkState>()) {
    if (!config_.open_external) {
      config_.open_external = [&engine = engine_](const std::string& url) {
        engine.open_external(url);
      };
    }
    // The program's first, in the order it lists them; event, app and window are the shell's own.
    if (config_.add_plugins) {
      config_.add_plugins(
          *this, ShellServices{deep_links_, config_.open_external, [this](int code) { exit(code); },
                               [this] {
                                 *config_.restart_requested = true;
                                 exit(0);
                               }});
    }
    plugins_.add("event",
                 make_event_plugin([this] { return window_ ? &window_->bridge() : nullptr; }));
    plugins_.add("app", make_app_plugin(*config_.context));
    plugins_.add("window", engine_.window_plugin([this] { return window_.get(); },
                                                 first_frame_file(config_.webview_data_dir)));
    if (config_.events) {
      config_.events->set_target(
          [this](std::string_view event, const Json& payload) { emit(event, payload); });
    }
  }

  ~HostedShell() override {
    if (config_.events) config_.events->set_target(nullptr);
  }

  std::expected<void, std::string> add_plugin(std::string name, PluginHandler handler) override {
    return plugins_.add(std::move(name), std::move(handler));
  }

  bool fit_main_window() override {
    const WindowConfig* config = config_.context->window("main");
    if (!window_ || !config) return false;
    window_->fit(*config);
    return true;
  }

  std::expected<void, std::string> build_tray(const TrayOptions& options) override {
    return engine_.build_tray(options);
  }

  void emit(std::string_view event, const Json& payload) override {
    if (window_) window_->bridge().emit(event, payload);
  }

  void quit() override { exit(0); }

  void exit(int code) override {
    exit_code_ = code;
    run_event(RunEvent::exit_requested);
    engine_.quit();
  }

  MainWindowOps* main_window() override { return window_.get(); }

  bool add_main_window_listener(WindowEventHandler handler) override {
    if (!window_) return false;
    window_->add_listener(std::move(handler));
    return true;
  }

  void run_event(RunEvent event) {
    if (config_.on_run_event) config_.on_run_event(*this, event);
  }
  int exit_code() const { return exit_code_; }

  void activate() {
    if (window_) {
      run_event(RunEvent::reopen);
      return;
    }
    start();
  }

  void open(const std::vector<std::string>& uris) {
    auto urls = scheme_urls(uris, config_.context->deep_link_schemes);
    if (!window_) {
      deep_links_->current = std::move(urls);
      start();
      return;
    }
    if (!urls.empty()) emit("deep-link://new-url", Json(urls));
  }

 private:
  void start() {
    const WindowConfig* window = config_.context->window("main");
    if (!window) {
      sys::log("the configuration has no window main");
      std::exit(1);
    }
    WindowSpec spec;
    spec.label = "main";
    spec.config = window;
    spec.webview_data_dir = config_.webview_data_dir;
    for (const auto& icon : config_.context->icons) {
      spec.icon_files.push_back(config_.resource_dir / icon);
    }
    spec.automation_name = config_.automation ? config_.context->product_name : "";
    spec.frame_probe = config_.frame_probe;
    spec.context = config_.context;
    spec.registry = config_.registry;
    spec.plugins = &plugins_;
    spec.open_external = config_.open_external;
    window_ = engine_.open_window(spec, [this] { window_.reset(); });
    // The window is shown and its page requested before the setup step, so that the map and the
    // web process's start do not wait for the clean-up and the tray. The page's commands and
    // asset requests are served on this thread: none is answered before the setup step is done.
    window_->load_and_show();
    if (config_.setup && !setup_done_) {
      setup_done_ = true;
      if (auto done = config_.setup(*this); !done) {
        sys::log("start-up failed: " + done.error());
        std::exit(1);
      }
    }
  }

  Engine& engine_;
  ShellConfig config_;
  PluginHost plugins_;
  std::shared_ptr<DeepLinkState> deep_links_;
  std::unique_ptr<EngineWindow> window_;
  int exit_code_ = 0;
  bool setup_done_ = false;
};

}  // namespace

int run_shell_on(Engine& engine, int argc, char** argv, ShellConfig config) {
  const std::string application_id = config.application_id;
  std::optional<HostedShell> shell;
  auto get = [&]() -> HostedShell& {
    if (!shell) shell.emplace(engine, std::move(config));
    return *shell;
  };
  // A session logout (SIGTERM) or an interrupt exits as the tray's quit does.
  int status =
      engine.run(argc, argv, application_id,
                 EngineEvents{[&] { get().activate(); },
                              [&](const std::vector<std::string>& uris) { get().open(uris); },
                              [&] { get().exit(0); }});
  if (shell) {
    shell->run_event(RunEvent::exit);
    if (status == 0) status = shell->exit_code();
  }
  shell.reset();
  return status;
}

}  // namespace brindlemar_lib::shell
