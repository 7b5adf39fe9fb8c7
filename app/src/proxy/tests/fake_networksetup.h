#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brindlemar/json.h"
#include "sys/tool_runner.h"

namespace brindlemar_lib::proxy::testing {

// A private folder holding the stateful fakes of networksetup and route, so that each test has its
// own state file and call log: each tool there runs the shared fake with BM_FAKE_STATE_DIR set to
// this folder.
class FakeNetworksetup {
 public:
  FakeNetworksetup() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("bm-proxy-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::filesystem::path fakes = std::filesystem::path(BM_SOURCE_DIR) / "tests/fakes/bin";
    for (const char* tool : {"networksetup", "route"}) {
      {
        std::ofstream script(dir_ / tool);
        script << "#!/bin/sh\nBM_FAKE_STATE_DIR=" << shell_quoted(dir_.string()) << " exec "
               << shell_quoted((fakes / tool).string()) << " \"$@\"\n";
      }
      std::filesystem::permissions(dir_ / tool, std::filesystem::perms::owner_all);
    }
  }
  ~FakeNetworksetup() { std::filesystem::remove_all(dir_); }

  sys::ToolPath tools() const { return sys::ToolPath(dir_); }
  const std::filesystem::path& dir() const { return dir_; }

  void set_state(const brindlemar::Json& state) const {
    std::ofstream(dir_ / "networksetup.json") << state.dump();
  }
  brindlemar::Json state() const {
    std::ifstream in(dir_ / "networksetup.json");
    return brindlemar::Json::parse(in);
  }
  // Raw output for one option (and service), bypassing the state.
  void set_raw(const std::string& key, const std::string& text) const {
    auto s = state();
    s["raw"][key] = text;
    set_state(s);
  }
  void set_route_output(const std::string& text) const {
    std::ofstream(dir_ / "route.out") << text;
  }

  // Every networksetup call so far, each as its argument list.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> result;
    std::ifstream in(dir_ / "networksetup.log");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> args;
      std::stringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) args.push_back(field);
      result.push_back(args);
    }
    return result;
  }
  void clear_log() const { std::filesystem::remove(dir_ / "networksetup.log"); }

 private:
  static std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  std::filesystem::path dir_;
};

// One service entry of the fake's state.
inline brindlemar::Json service(const std::string& name, const std::string& device,
                                bool enabled = true) {
  return {{"name", name}, {"device", device}, {"enabled", enabled}};
}

inline brindlemar::Json proxy(bool enabled, const std::string& server, const std::string& port) {
  return {{"enabled", enabled}, {"server", server}, {"port", port}};
}

}  // namespace brindlemar_lib::proxy::testing
