#pragma once

// Where the tests find the stand-ins of system tools, and how they read the files those write.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sys/tool_runner.h"

namespace brindlemar_lib::testing {

inline const std::filesystem::path kFakes =
    std::filesystem::path(BM_SOURCE_DIR) / "tests/fakes/bin";
// The platform UUID the fake ioreg reports.
inline constexpr const char* kFakeIoregUuid = "5A3C9E42-7D1B-4F8A-9C61-2E0B8D4F7A13";

// A file's whole text; empty when it cannot be read (not written yet, removed).
inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a fake engine of the TUN tests runs: the tun-pgrep fake in `tools` lists the live ones
// of the test whose folder its tun.dir names.
inline bool fake_engine_running(const std::filesystem::path& tools) {
  auto listed = sys::ToolPath(tools).run("/usr/bin/pgrep", {"-x", "sing-box"});
  return listed && listed->success() && !listed->out.empty();
}

}  // namespace brindlemar_lib::testing
