#pragma once

// A private folder with the fake sidecars linked in; each fake reads NAME.control and records its
// calls in NAME.calls beside its link.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sys/child_process.h"

namespace brindlemar_lib::xray::testing {

namespace fs = std::filesystem;

// Removed when the test binary exits (not by a forked child that exits), so runs leave no folders.
inline fs::path fresh_dir(const std::string& tag) {
  struct Made {
    std::mutex mutex;
    std::vector<fs::path> dirs;
    pid_t owner = getpid();
    ~Made() {
      if (getpid() != owner) return;
      std::error_code ec;
      for (const auto& dir : dirs) fs::remove_all(dir, ec);
    }
  };
  static Made made;
  static std::atomic<int> counter{0};
  const fs::path dir = fs::temp_directory_path() / ("bm-" + tag + "-" + std::to_string(getpid()) +
                                                    "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::lock_guard lock(made.mutex);
  made.dirs.push_back(dir);
  return dir;
}

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The finished lines of a file another process may still be appending to.
inline std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  const std::string text = read_file(file);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

inline void write_file(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

struct FakeSidecars {
  fs::path dir = fresh_dir("sidecars");

  FakeSidecars() {
    for (const char* name : {"xray", "sing-box", "korvantide-client"}) {
      fs::create_symlink(fs::path(BM_SOURCE_DIR) / "tests/fakes/bin" / name, dir / name);
    }
  }
  // Children are stopped by the tests themselves: a pid read back here may already belong to
  // another process.
  ~FakeSidecars() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  sys::Sidecars sidecars() const { return sys::Sidecars(dir); }
  void control(const std::string& name, const std::string& shell) {
    write_file(dir / (name + ".control"), shell);
  }
  std::vector<std::string> calls(const std::string& name) const {
    return read_lines(dir / (name + ".calls"));
  }
  // A background child records itself some time after its start.
  std::vector<std::string> wait_calls(const std::string& name, std::size_t count) const {
    for (;;) {
      auto lines = calls(name);
      if (lines.size() >= count) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::vector<pid_t> wait_pids(const std::string& name, std::size_t count) const {
    while (pids(name).size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pids(name);
  }
  std::vector<pid_t> pids(const std::string& name) const {
    std::vector<pid_t> out;
    for (const auto& line : read_lines(dir / (name + ".pids"))) out.push_back(std::stoi(line));
    return out;
  }
};

// Alive means not yet reaped: our reader threads reap every child they follow.
inline bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

inline void wait_gone(pid_t pid) {
  while (alive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace brindlemar_lib::xray::testing
