// Starts a program and prints the milliseconds from its exec to the X map of its first top-level
// window, then ends it. Usage: bm_map_timer SECONDS RESULT_FILE PROGRAM [ARGS...]
// The figure goes to RESULT_FILE: the session's services share standard output and write to it.
// The same watcher times every program, so both sides of a comparison are mapped the same way.
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Waits for the first MapNotify of a managed top-level window, until `deadline`.
bool wait_for_map(Display* display, double deadline) {
  const int fd = ConnectionNumber(display);
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect) return true;
    }
    const double left = deadline - now_ms();
    if (left <= 0) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval wait{static_cast<time_t>(left / 1e3),
                 static_cast<suseconds_t>(static_cast<long>(left * 1e3) % 1000000)};
    select(fd + 1, &readable, nullptr, nullptr, &wait);
  }
}

// SIGTERM, then SIGKILL when the program has not ended within five seconds.
void end_child(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bm_map_timer SECONDS RESULT_FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  const double limit_ms = std::atof(argv[1]) * 1e3;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "bm_map_timer: cannot open the display\n");
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const double start = now_ms();
  pid_t pid = 0;
  if (const int rc = posix_spawn(&pid, argv[3], nullptr, nullptr, argv + 3, environ); rc != 0) {
    std::fprintf(stderr, "bm_map_timer: cannot start %s\n", argv[3]);
    return 2;
  }
  const bool mapped = wait_for_map(display, start + limit_ms);
  const double elapsed = now_ms() - start;
  end_child(pid);
  XCloseDisplay(display);
  if (!mapped) {
    std::fprintf(stderr, "bm_map_timer: %s mapped no window within %s s\n", argv[3], argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::fprintf(stderr, "bm_map_timer: cannot write %s\n", argv[2]);
    return 2;
  }
  std::fprintf(out, "%.1f\n", elapsed);
  return std::fclose(out) == 0 ? 0 : 2;
}
