/*
 * Keeps a JSON array of started children in one file and kills those that still match it. add and
 * remove load the whole array, change it and write it back under the mutex. end_recorded checks
 * each entry against /proc before it signals, then deletes the file. A file that is unreadable or
 * not an array counts as an empty list.
 */
#include "sys/child_record.h"

#include <signal.h>

#include <algorithm>
#include <sstream>

#include "brindlemar/json.h"
#include "sys/private_files.h"
#include "sys/read_file.h"

namespace brindlemar_lib::sys {

namespace {

using brindlemar::Json;

// The file's bytes; nothing when it cannot be read (a process that has ended).
std::string read_all(const std::filesystem::path& file) {
  return read_file(file).value_or(std::string());
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
std::string start_time(pid_t pid) {
  const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Counting starts at 3 because the pid and the name, fields 1 and 2, lie before the cut.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return field;
  }
  return "";
}

std::vector<std::string> command_line(pid_t pid) {
  const std::string raw = read_all("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1) {
    args.push_back(raw.substr(start, nul - start));
  }
  return args;
}

// The same command line, or the same one behind the interpreter of a "#!" script.
bool same_command(const std::vector<std::string>& running, const std::vector<std::string>& argv) {
  if (running == argv) return true;
  if (running.size() <= argv.size() || argv.empty()) return false;
  // Compares the tail: running {"/bin/sh", "/opt/t", "-v"} matches argv {"/opt/t", "-v"}. An empty
  // argv was turned away above, as it would match any tail.
  return std::equal(argv.begin(), argv.end(), running.end() - static_cast<long>(argv.size()));
}

Json load(const std::filesystem::path& file) {
  auto parsed = brindlemar::parse_json_strict(read_all(file));
  if (!parsed || !parsed->is_array()) return Json::array();
  return *parsed;
}

void store(const std::filesystem::path& file, const Json& records) {
  (void)write_private_file(file, brindlemar::dump_json(records));
}

}  // namespace

void ChildRecord::add(pid_t pid, const std::vector<std::string>& argv) {
  std::lock_guard lock(mutex_);
  (void)make_private_dir(file_.parent_path());
  Json records = load(file_);
  // The start time is read now, so the child must still exist; otherwise it is stored empty and
  // end_recorded skips the entry.
  records.push_back(Json{{"pid", pid}, {"start", start_time(pid)}, {"argv", argv}});
  store(file_, records);
}

void ChildRecord::remove(pid_t pid) {
  std::lock_guard lock(mutex_);
  Json records = load(file_);
  Json kept = Json::array();
  for (const auto& r : records) {
    if (!r.is_object() || r.value("pid", -1) != pid) kept.push_back(r);
  }
  store(file_, kept);
}

std::vector<pid_t> ChildRecord::end_recorded() {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> ended;
  for (const auto& r : load(file_)) {
    if (!r.is_object() || !r.contains("pid") || !r["pid"].is_number_integer()) continue;
    const pid_t pid = r["pid"].get<pid_t>();
    // To kill(), 0 means the caller's own process group and -1 every process it may signal; pid 1
    // is init.
    if (pid <= 1) continue;
    const std::string started = r.value("start", std::string());
    std::vector<std::string> argv;
    if (auto a = r.find("argv"); a != r.end() && a->is_array()) {
      for (const auto& arg : *a) {
        if (arg.is_string()) argv.push_back(arg.get<std::string>());
      }
    }
    // start_time also answers "" for a process that is gone, so two empty values must not count as
    // a match.
    if (started.empty() || started != start_time(pid)) continue;
    if (!same_command(command_line(pid), argv)) continue;
    if (::kill(pid, SIGKILL) == 0) ended.push_back(pid);
  }
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  return ended;
}

}  // namespace brindlemar_lib::sys
