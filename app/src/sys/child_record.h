#pragma once

// The children the program started, in a private file, so that a later run can end the cores an
// earlier one left behind (a program killed outright cannot end them itself on every system).
// A recorded child counts as ours only while the same process (pid and start time) still runs the
// same command line: a pid that another program has since been given is never signalled.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace brindlemar_lib::sys {

class ChildRecord {
 public:
  explicit ChildRecord(std::filesystem::path file) : file_(std::move(file)) {}

  // `argv` is the child's whole command line, the program's path first.
  void add(pid_t pid, const std::vector<std::string>& argv);
  void remove(pid_t pid);

  // Kills every recorded child that is still ours and empties the record. Answers the pids ended.
  std::vector<pid_t> end_recorded();

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace brindlemar_lib::sys
