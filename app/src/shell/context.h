#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brindlemar_lib::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool hidden_title = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;
};

// A URL scope: patterns with "*" for any run of characters; deny wins over allow.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool allows(std::string_view url) const;
};

// The resolved grants of the window's capability: plugin command keys the interface may call.
class Grants {
 public:
  Grants() = default;
  Grants(std::vector<std::string> windows, std::vector<std::string> keys)
      : windows_(std::move(windows)), keys_(std::move(keys)) {}
  // `key` is "plugin:NAME|CMD"; pages from the network get nothing.
  bool allows(std::string_view key, std::string_view window_label, bool app_origin) const;

 private:
  std::vector<std::string> windows_;
  std::vector<std::string> keys_;
};

// The compiled-in application configuration.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowConfig> windows;
  std::string dev_url;
  std::vector<std::string> icons;
  std::vector<std::string> external_bins;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  Grants grants;
  UrlScope opener_scope;

  const WindowConfig* window(std::string_view label) const;
};

// Builds the context from the configuration files compiled in from ui/app-config. Throws
// std::runtime_error naming the constant that does not parse.
AppContext generate_context();

// The same from given texts.
AppContext context_from_texts(std::string_view app_json, std::string_view capability_json);

}  // namespace brindlemar_lib::shell
