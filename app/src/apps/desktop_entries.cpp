/*
 * Turns the XDG desktop entries of a Linux system into a list of InstalledApp records. The
 * environment yields an ordered list of folders; each folder's .desktop files are collected,
 * sorted and parsed, the program is taken out of the Exec line, and that program is resolved to a
 * real executable. Sets of entry ids and executable names are kept across all folders of one call,
 * so folder order decides which duplicate survives. An entry that fails a step is skipped without
 * an error, and the result is sorted by name at the end.
 */
#include "apps/desktop_entries.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "brindlemar/text.h"

namespace brindlemar_lib::installed_apps {

namespace fs = std::filesystem;

namespace {

// Blanks around a line, a key and a value.
std::string trim(std::string_view s) {
  return std::string(brindlemar::trim(s, " \t\r"));
}

// The keys of the [Desktop Entry] group (localized keys such as Name[de] kept under their own
// name).
std::map<std::string, std::string> read_entry(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  bool in_group = false;
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      // Any other header switches recording off again, so a Name under [Desktop Action new] cannot
      // reach the map.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=' only, so "Exec=env A=1 app" keeps "env A=1 app" as its value.
    // try_emplace leaves an existing key alone: the first of two equal keys counts.
    keys.try_emplace(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return keys;
}

bool is_true(const std::map<std::string, std::string>& keys, const std::string& key) {
  auto it = keys.find(key);
  return it != keys.end() && it->second == "true";
}

// The words of an Exec line: blanks separate, double quotes group, a backslash escapes the next
// character inside quotes; the general string escapes (\s, \n, \t, \\) are undone first.
std::vector<std::string> exec_words(const std::string& line) {
  // Two passes: this one undoes the string escapes, the second splits into words and handles
  // quotes. Merging them would let an escape produced by one level be read again by the other.
  std::string unescaped;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char n = line[i + 1];
      if (n == 's') {
        unescaped += ' ';
        ++i;
        continue;
      }
      if (n == 't') {
        unescaped += '\t';
        ++i;
        continue;
      }
      if (n == 'n') {
        unescaped += '\n';
        ++i;
        continue;
      }
      if (n == '\\') {
        // An escaped backslash stays doubled, because the quoting pass below reduces the pair to
        // one backslash inside quotes.
        unescaped += "\\\\";
        ++i;
        continue;
      }
    }
    // A backslash before any other character, such as \", passes through unchanged so that the
    // quoting pass still sees it.
    unescaped += line[i];
  }
  std::vector<std::string> words;
  std::string word;
  // `any` records that a word has begun even if it has no characters yet: "" in quotes yields one
  // empty word, while a run of blanks yields none.
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '\\' && i + 1 < unescaped.size()) {
        word += unescaped[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ' || c == '\t') {
      if (any) words.push_back(std::move(word));
      // The word was possibly moved from, so it is cleared before it is used again.
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(std::move(word));
  return words;
}

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  // is_regular_file keeps out directories, which usually carry the execute bit too. Both checks
  // follow symbolic links.
  return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<fs::path> desktop_entry_folders(const sys::EnvLookup& env) {
  std::vector<fs::path> folders;
  // A variable that is set but empty counts as unset, so the defaults apply to it as well.
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    auto v = env(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  if (auto data_home = value("XDG_DATA_HOME")) {
    folders.push_back(fs::path(*data_home) / "applications");
  } else if (auto home = value("HOME")) {
    folders.push_back(fs::path(*home) / ".local/share/applications");
  }
  std::string dirs = value("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
  std::string_view rest = dirs;
  // Walks the colon-separated parts; the last one has no colon and ends the loop. "/a::/b" gives
  // "/a" and "/b", the empty middle part being dropped.
  while (true) {
    const auto colon = rest.find(':');
    std::string_view part = rest.substr(0, colon);
    if (!part.empty()) folders.push_back(fs::path(part) / "applications");
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<std::string> exec_program(const std::string& exec_line) {
  auto words = exec_words(exec_line);
  std::size_t i = 0;
  // Compares the file name alone, so "/usr/bin/env" is skipped just like "env". For "/usr/bin/env
  // -u X app2 %F" the index goes 1, 3 and stops at "app2".
  if (i < words.size() && fs::path(words[i]).filename() == "env") {
    ++i;
    while (i < words.size() &&
           (words[i].starts_with('-') || words[i].find('=') != std::string::npos)) {
      // -u NAME and -C DIR take the next word; other options and NAME=value stand alone.
      i += (words[i] == "-u" || words[i] == "-C") ? 2 : 1;
    }
  }
  // Also catches an `env` with no program after it and a trailing "-u", where the step of two runs
  // past the end. A field code such as %u in first place is not a program.
  if (i >= words.size() || words[i].empty() || words[i].starts_with('%')) return std::nullopt;
  return words[i];
}

std::optional<fs::path> resolve_program(const std::string& program, const std::string& path_list) {
  fs::path found;
  // A name with a slash bypasses the search list; a relative one is therefore checked against the
  // current directory.
  if (program.find('/') != std::string::npos) {
    found = program;
  } else {
    std::string_view rest = path_list;
    while (true) {
      const auto colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty() && is_executable_file(fs::path(dir) / program)) {
        found = fs::path(dir) / program;
        break;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The slash branch has not been tested for executability yet, so the check is made here for both
  // branches.
  if (found.empty() || !is_executable_file(found)) return std::nullopt;
  std::error_code ec;
  // With bin/firefox linked to opt/firefox-esr/firefox-esr, the result is the latter, whose file
  // name is what gets listed.
  fs::path real = fs::canonical(found, ec);
  if (ec) return std::nullopt;
  return real;
}

std::vector<InstalledApp> list_desktop_entries(const std::vector<fs::path>& folders,
                                               const std::string& path_list) {
  std::vector<InstalledApp> apps;
  // Declared outside the folder loop so that earlier folders take precedence over later ones.
  std::set<std::string> ids, execs;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    std::vector<fs::path> entries;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // A folder that does not exist or cannot be opened is normal here and adds nothing.
    if (ec) continue;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() == ".desktop" && it->is_regular_file(ec))
        entries.push_back(it->path());
    }
    // A folder's listing order is the file system's; sort so that duplicates resolve the same way.
    std::ranges::sort(entries);
    for (const fs::path& entry : entries) {
      // The id is relative to the folder being listed: kde/editor.desktop becomes
      // "kde-editor.desktop" after the replacement.
      std::string id = fs::relative(entry, folder, ec).string();
      if (ec) continue;
      std::ranges::replace(id, '/', '-');
      if (!ids.insert(id).second) continue;  // an earlier folder's entry of this id wins
      // The id is already claimed at this point, so an entry dropped by a check below still blocks
      // later entries of the same id.
      const auto keys = read_entry(entry);
      auto type = keys.find("Type");
      if (type == keys.end() || type->second != "Application") continue;
      if (is_true(keys, "Hidden") || is_true(keys, "NoDisplay")) continue;
      auto exec_line = keys.find("Exec");
      if (exec_line == keys.end()) continue;
      auto program = exec_program(exec_line->second);
      if (!program) continue;
      auto real = resolve_program(*program, path_list);
      if (!real) continue;
      const std::string exec = brindlemar::utf8_lossy(real->filename().string());
      // Compares file names, not full paths, and comes after the checks above, so a hidden entry
      // does not use up its program's name.
      if (!execs.insert(exec).second) continue;
      InstalledApp app;
      auto name = keys.find("Name");
      app.name = name != keys.end() ? name->second : "";
      app.exec = exec;
      app.bundle_id = brindlemar::utf8_lossy(id);
      app.path = brindlemar::utf8_lossy(entry.string());
      apps.push_back(std::move(app));
    }
  }
  sort_by_name(apps);
  return apps;
}

}  // namespace brindlemar_lib::installed_apps
