// Run by the restart test with a deep link on its command line: the first run records itself,
// leaves a descriptor open without close-on-exec, and restarts; the second records its pid,
// whether that descriptor survived and the arguments it was given. The log is named by
// BM_RESTART_LOG, so the command line is the program's own.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sys/restart.h"

int main(int argc, char** argv) {
  const char* log = std::getenv("BM_RESTART_LOG");
  if (!log) return 2;
  // Looked at before this run opens anything that could take the number again.
  constexpr int kStray = 20;
  const bool stray_open = fcntl(kStray, F_GETFD) != -1;
  std::ifstream in(log);
  std::string first;
  const bool restarted = static_cast<bool>(std::getline(in, first));
  std::ofstream out(log, std::ios::app);
  if (!restarted) {
    const int fd = open("/dev/null", O_RDONLY);
    dup2(fd, kStray);  // a copy without close-on-exec, as a library might leave one
    out << getpid() << " " << kStray << "\n";
    out.close();
    std::vector<std::string> args(argv, argv + argc);
    const std::string failure = brindlemar_lib::sys::restart_program("/proc/self/exe", args);
    return failure.empty() ? 3 : 4;
  }
  out << getpid() << " " << (stray_open ? "open" : "closed") << " " << argc;
  for (int i = 1; i < argc; ++i) out << " " << argv[i];
  out << "\n";
  return 0;
}
