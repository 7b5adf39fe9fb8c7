/*
 * Keeps text values by key for the desktop side, either as one JSON object in a file or in a map
 * in memory, and builds the fixed answers of the VPN commands. A file write reads the whole
 * object, changes one key and hands the full text to the store's writer, all under one mutex. The
 * memory store follows the same set contract but refuses writes while it is unavailable.
 * macos_write_group_default works over either store and drops the result.
 */
#include "brindlemar_vpn/desktop.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace brindlemar_vpn::desktop {

namespace fs = std::filesystem;

namespace {

// The text of `file`; empty when it cannot be read (no file yet, a folder, no rights), which
// holds no values.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace

std::optional<fs::path> FileGroupDefaults::default_suite_dir() {
  // A relative XDG_CONFIG_HOME is passed over and HOME is tried instead: `cfg` with HOME=/home/u
  // gives /home/u/.config plus the suite's name.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    return fs::path(config) / kGroupSuite;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / ".config" / kGroupSuite;
  }
  return std::nullopt;
}

bool FileGroupDefaults::set(std::string_view key, std::string_view value) {
  // Held from the read to the write; otherwise two callers could start from the same old text and
  // the later write would drop the other's key.
  std::lock_guard lock(mutex_);
  brindlemar::Json values = brindlemar::Json::object();
  if (auto parsed = brindlemar::parse_json_strict(read_whole(file()));
      parsed && parsed->is_object()) {
    values = std::move(*parsed);
  }
  values[std::string(key)] = std::string(value);
  const std::string body = brindlemar::dump_json(values);

  return write_(file(), body);
}

bool MemoryGroupDefaults::set(std::string_view key, std::string_view value) {
  if (!available) return false;
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::string(value);
  return true;
}

std::optional<std::string> MemoryGroupDefaults::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  return std::nullopt;
}

void macos_write_group_default(GroupDefaults& defaults, std::string_view key,
                               std::string_view value) {
  // A suite that cannot be opened is no error: the widget simply keeps its last snapshot.
  (void)defaults.set(key, value);
}

brindlemar::Json start_vpn_answer() {
  return {{"error", "vpn plugin is android-only"}, {"running", false}};
}
brindlemar::Json running_false_answer() {
  return {{"running", false}};
}
brindlemar::Json list_apps_answer() {
  return {{"apps", brindlemar::Json::array()}};
}
brindlemar::Json apply_on_demand_answer() {
  return {{"ok", false}};
}

}  // namespace brindlemar_vpn::desktop
