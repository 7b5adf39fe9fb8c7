#include "sys/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brindlemar_lib::sys {

namespace {

// Everything above standard error is closed at exec: GTK, WebKit and libcurl leave descriptors
// that the new run must not inherit.
void mark_descriptors_cloexec() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

}  // namespace

std::string restart_program(const std::string& program, const std::vector<std::string>& args) {
  std::string name = args.empty() ? program : args.front();
  char* argv[] = {name.data(), nullptr};
  mark_descriptors_cloexec();
  execv(program.c_str(), argv);
  return std::strerror(errno);
}

}  // namespace brindlemar_lib::sys
