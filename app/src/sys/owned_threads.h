#pragma once

// Threads that follow something for as long as it lasts (a child's output, a core's end) belong
// to the process instead of being detached: each is joined when the process shuts down normally,
// after a wake-up has asked it to stop, so that none is left behind and none makes the exit wait.
// An exit that skips destructors (std::_Exit) joins nothing.

#include <functional>

namespace brindlemar_lib::sys {

// Starts `task` on a thread of its own. `wake` is called once at shutdown, from another thread,
// and must make the task return soon (for instance by waking its wait); a task that returns by
// itself is joined the next time a thread starts. Throws std::system_error when no thread can be
// started.
void start_owned_thread(std::function<void()> task, std::function<void()> wake = {});

// A descriptor that becomes readable once shutdown has begun, for tasks that wait in poll().
int shutdown_fd();

}  // namespace brindlemar_lib::sys
