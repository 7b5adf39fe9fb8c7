#pragma once

// The one way the program starts a child process: separate arguments (never a shell), inherited
// descriptors closed, signal mask and dispositions reset, standard input from /dev/null or a pipe,
// standard output and error into pipes. Independent children go through posix_spawn; tied ones
// through a small fork-and-exec step that ties them to the program, which posix_spawn cannot.
// The tool runner and the background child both start here.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sys/platform.h"

namespace brindlemar_lib::sys {

enum class ChildInput { null, pipe };

// A tied child is killed (SIGKILL) when the program ends, however it ends, so that no core
// outlives it. Linux sends the parent-death signal when the thread that forked the child ends, so
// tied children are forked by one thread that lives as long as the program.
enum class Lifetime { independent, tied };

// How a tied child is tied. Linux has the parent-death signal. Where there is none, a watcher
// process holds one end of a lifeline whose other end only the program holds; when the program
// dies the lifeline breaks and the watcher kills the child. The child itself stays the program's
// own child, so waiting for it, its exit status and signalling it work as with the signal.
enum class Tie { parent_death_signal, watcher };

constexpr Tie platform_tie(Platform p) {
  return p == Platform::linux_desktop ? Tie::parent_death_signal : Tie::watcher;
}

// A started child; the caller owns every descriptor (-1 where there is none) and must reap `pid`.
struct SpawnedProcess {
  pid_t pid = -1;
  int pidfd = -1;  // -1 when the kernel has no pidfds
  int in = -1;     // the write end of its standard input (ChildInput::pipe)
  int out = -1;
  int err = -1;
  int watcher = -1;  // the program's end of the watcher's lifeline (Tie::watcher), else -1
};

// Starts `program` with `args`; `env` sets variables over the inherited environment. Fails with
// the spawn error's text.
std::expected<SpawnedProcess, std::string> spawn_process(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, ChildInput input,
    Lifetime lifetime = Lifetime::independent, Tie tie = platform_tie(kPlatform));

// Tells the watcher of a child that has ended that it has nothing left to do, and closes
// `lifeline`. Call it after the child has ended but before reaping it, so that the watcher never
// holds a pid the system may have given to another process.
void release_watcher(int& lifeline);

// Appends what is left in the pipe `fd` to `sink` without waiting for more (the child has ended;
// a descendant may still hold the pipe open). Makes `fd` non-blocking.
void drain_pipe(int fd, std::string& sink);

// Closes `fd` when it is open and marks it closed (-1).
void close_fd(int& fd);

}  // namespace brindlemar_lib::sys
