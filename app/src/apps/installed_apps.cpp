/*
 * Lists macOS application bundles and provides the sorting and JSON conversion that the Linux
 * listing uses too. Each folder is scanned one level deep for .app entries, whose Info.plist
 * values come through a reader passed in by the caller; plist_value is the reader's working part,
 * running PlistBuddy once per key. The first bundle found for an executable name wins, so folder
 * order matters.
 */
#include "apps/installed_apps.h"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "brindlemar/text.h"

namespace brindlemar_lib::installed_apps {

namespace fs = std::filesystem;

namespace {

// The root locale keeps the result independent of the user's language; a Turkish locale, for one,
// would lower "I" differently.
std::string lower_full(const std::string& text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Byte order, a prefix first: std::string's own ordering.
bool name_less(const std::string& a, const std::string& b) {
  // UTF-8 bytes decide, so "École", lowered to start with C3 A9, sorts after "zoom", which starts
  // with 7A.
  return lower_full(a) < lower_full(b);
}

// The text after the last dot of the file name, where that dot is not its first character.
std::string extension_of(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".app" has none, while "Foo.APP" gives
  // "APP", which differs from "app" in the comparison by the caller.
  if (dot == std::string::npos || dot == 0) return "";
  return file_name.substr(dot + 1);
}

std::string stem_of(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

}  // namespace

std::optional<std::string> plist_value(const sys::ToolPath& tools, const fs::path& plist,
                                       const std::string& key) {
  auto out = tools.run(kPlistBuddy, {"-c", "Print " + key, plist.string()});
  if (!out || !out->success()) return std::nullopt;
  std::string value(brindlemar::trim_unicode_space(brindlemar::utf8_lossy(out->out)));
  // An empty value counts as absent, which lets the caller fall back to its next key.
  if (value.empty()) return std::nullopt;
  return value;
}

std::vector<fs::path> application_folders(const sys::EnvLookup& env) {
  std::vector<fs::path> folders = {"/Applications", "/Applications/Utilities"};
  if (auto home = env("HOME"); home && brindlemar::is_valid_utf8(*home)) {
    folders.push_back(fs::path(*home) / "Applications");
  }
  return folders;
}

std::vector<InstalledApp> list_installed_apps(const std::vector<fs::path>& folders,
                                              const PlistReader& read) {
  std::vector<InstalledApp> apps;
  std::set<std::string> seen;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry = it->path();
      const std::string file_name = entry.filename().string();
      if (extension_of(file_name) != "app") continue;
      const fs::path plist = entry / "Contents" / "Info.plist";
      struct stat st {};
      // Skips plain files named *.app and bundles without a property list before the reader is
      // called at all.
      if (stat(plist.c_str(), &st) != 0) continue;
      auto exec = read(plist, "CFBundleExecutable");
      if (!exec) continue;
      // Tested before the remaining keys are read, so a duplicate costs a single reader call.
      if (!seen.insert(*exec).second) continue;
      InstalledApp app;
      app.exec = *exec;
      if (auto name = read(plist, "CFBundleName")) {
        app.name = *name;
      } else if (auto display = read(plist, "CFBundleDisplayName")) {
        app.name = *display;
      } else {
        const std::string stem = stem_of(file_name);
        // The stem comes raw from the file system; JSON output needs valid UTF-8, so an invalid
        // stem becomes an empty name.
        app.name = brindlemar::is_valid_utf8(stem) ? stem : "";
      }
      app.bundle_id = read(plist, "CFBundleIdentifier").value_or("");
      app.path = brindlemar::utf8_lossy(entry.string());
      apps.push_back(std::move(app));
    }
  }
  sort_by_name(apps);
  return apps;
}

void sort_by_name(std::vector<InstalledApp>& apps) {
  // Names that lower to the same text, such as "Beta" and "beta", keep the order in which they
  // were found.
  std::ranges::stable_sort(apps, name_less, &InstalledApp::name);
}

nlohmann::ordered_json to_json(const std::vector<InstalledApp>& apps) {
  // Starts as an explicit array so that an empty list gives [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const InstalledApp& app : apps) {
    nlohmann::ordered_json item;
    item["name"] = app.name;
    item["exec"] = app.exec;
    item["bundle_id"] = app.bundle_id;
    item["path"] = app.path;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace brindlemar_lib::installed_apps
