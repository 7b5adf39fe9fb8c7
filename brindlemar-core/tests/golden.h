#pragma once

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brindlemar/desktop.h"
#include "brindlemar/json.h"

namespace brindlemar {

inline std::filesystem::path golden_dir() {
  return std::filesystem::path(BM_SOURCE_DIR) / "brindlemar-core/tests/golden";
}

inline std::string read_golden(const std::string& file) {
  std::ifstream in(golden_dir() / file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The case names, sorted: every <name>.args.json of the folder.
inline std::vector<std::string> golden_names() {
  std::vector<std::string> names;
  constexpr std::string_view kSuffix = ".args.json";
  for (const auto& entry : std::filesystem::directory_iterator(golden_dir())) {
    const std::string file = entry.path().filename().string();
    if (file.ends_with(kSuffix)) names.push_back(file.substr(0, file.size() - kSuffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Calls the entry with the argument object of the build_xray_config command.
inline std::expected<Json, std::string> build_golden(const Json& args) {
  return build_desktop_xray(
      args.at("node"), args.at("opts"), args.at("socksPort").get<std::uint16_t>(),
      args.at("httpPort").get<std::uint16_t>(), args.at("listenAddr").get<std::string>(),
      args.at("apiPort").get<std::uint16_t>(), args.at("tunnel").get<bool>());
}

}  // namespace brindlemar
