// Starts a program and times, from its exec, the X map of its first top-level window and the
// first readable frame its page reports (the frame probe, app/src/shell/frame_probe.h), then ends
// it. Usage: bm_start_timer SECONDS RESULT_FILE PROGRAM [ARGS...]
// RESULT_FILE gets "MAP_MS FRAME_MS": the session's services share standard output and write to it.
// The same watcher times every program, so both sides of a comparison are timed the same way.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/frame_probe.h"

extern char** environ;

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Times {
  std::optional<double> map;
  std::optional<double> frame;
  bool probe_closed = false;  // every holder of the program's end is gone without a report
};

// Waits for the first MapNotify of a managed top-level window and the first report on `probe`,
// until both have come, the probe's other end is gone or `deadline` passes.
Times wait_for_start(Display* display, int probe, double start, double deadline) {
  const int x_fd = ConnectionNumber(display);
  Times times;
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (!times.map && event.type == MapNotify && !event.xmap.override_redirect) {
        times.map = now_ms() - start;
      }
    }
    if (times.map && (times.frame || times.probe_closed)) return times;
    const double left = deadline - now_ms();
    if (left <= 0) return times;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(x_fd, &readable);
    if (!times.frame && !times.probe_closed) FD_SET(probe, &readable);
    timeval wait{static_cast<time_t>(left / 1e3),
                 static_cast<suseconds_t>(static_cast<long>(left * 1e3) % 1000000)};
    if (select(std::max(x_fd, probe) + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
    if (FD_ISSET(probe, &readable)) {
      char buffer[64];
      const ssize_t n = read(probe, buffer, sizeof buffer);
      if (n > 0) {
        times.frame = now_ms() - start;
      } else {
        times.probe_closed = true;
      }
    }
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
  using brindlemar_lib::shell::kFrameProbeVariable;
  if (argc < 4) {
    std::fprintf(stderr, "usage: bm_start_timer SECONDS RESULT_FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  const double limit_ms = std::atof(argv[1]) * 1e3;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "bm_start_timer: cannot open the display\n");
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  // The program's end is inherited (no close-on-exec) and named in its environment; ours is not.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    std::fprintf(stderr, "bm_start_timer: cannot make the probe socket\n");
    return 2;
  }
  const int probe = ends[0];
  fcntl(probe, F_SETFD, FD_CLOEXEC);
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) {
    if (!std::string(*e).starts_with(std::string(kFrameProbeVariable) + "="))
      variables.push_back(*e);
  }
  variables.push_back(std::string(kFrameProbeVariable) + "=" + std::to_string(ends[1]));
  std::vector<char*> child_environ;
  for (auto& v : variables) child_environ.push_back(v.data());
  child_environ.push_back(nullptr);

  const double start = now_ms();
  pid_t pid = 0;
  if (const int rc = posix_spawn(&pid, argv[3], nullptr, nullptr, argv + 3, child_environ.data());
      rc != 0) {
    std::fprintf(stderr, "bm_start_timer: cannot start %s\n", argv[3]);
    return 2;
  }
  close(ends[1]);
  const Times times = wait_for_start(display, probe, start, start + limit_ms);
  end_child(pid);
  XCloseDisplay(display);
  if (!times.map || !times.frame) {
    std::fprintf(stderr, "bm_start_timer: %s %s within %s s\n", argv[3],
                 !times.map ? "mapped no window" : "reported no readable frame", argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::fprintf(stderr, "bm_start_timer: cannot write %s\n", argv[2]);
    return 2;
  }
  std::fprintf(out, "%.1f %.1f\n", *times.map, *times.frame);
  return std::fclose(out) == 0 ? 0 : 2;
}
