#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brindlemar/json.h"

namespace brindlemar_vpn::desktop {

inline constexpr std::string_view kGroupSuite = "group.com.brindlemar.app";

// The application group's shared defaults, as the home-screen widget reads them.
class GroupDefaults {
 public:
  virtual ~GroupDefaults() = default;
  // Stores `value` under `key`; false when the suite cannot be opened or written.
  virtual bool set(std::string_view key, std::string_view value) = 0;
};

// Replaces `file` with `bytes` as a whole (a reader sees the old or the new contents), making its
// folder as needed; false on failure. The program hands in its private file writer.
using FileWriter = std::function<bool(const std::filesystem::path& file, std::string_view bytes)>;

// Linux: one JSON object of texts in <config>/group.com.brindlemar.app/defaults.json, each change
// written whole through `write`.
class FileGroupDefaults final : public GroupDefaults {
 public:
  FileGroupDefaults(std::filesystem::path suite_dir, FileWriter write)
      : dir_(std::move(suite_dir)), write_(std::move(write)) {}

  // $XDG_CONFIG_HOME/group.com.brindlemar.app, else ~/.config/group.com.brindlemar.app.
  static std::optional<std::filesystem::path> default_suite_dir();

  bool set(std::string_view key, std::string_view value) override;
  std::filesystem::path file() const { return dir_ / "defaults.json"; }

 private:
  std::filesystem::path dir_;
  FileWriter write_;
  std::mutex mutex_;  // one read-modify-write at a time within the process
};

// For tests.
class MemoryGroupDefaults final : public GroupDefaults {
 public:
  bool set(std::string_view key, std::string_view value) override;
  std::optional<std::string> get(std::string_view key) const;
  bool available = true;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

// Stores `value` under `key` in the group suite; nothing is reported when it cannot be opened.
void macos_write_group_default(GroupDefaults& defaults, std::string_view key,
                               std::string_view value);

// The plugin's desktop state, made once by the plugin's setup step.
struct Vpn {
  std::shared_ptr<GroupDefaults> defaults;
};

// The fixed desktop answers.
brindlemar::Json start_vpn_answer();
brindlemar::Json running_false_answer();
brindlemar::Json list_apps_answer();
brindlemar::Json apply_on_demand_answer();

}  // namespace brindlemar_vpn::desktop
