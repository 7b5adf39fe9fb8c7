#include "sys/owned_threads.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace brindlemar_lib::sys {

namespace {

class ThreadOwner {
 public:
  ThreadOwner() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~ThreadOwner() {
    std::list<Entry> entries;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      entries.swap(entries_);
    }
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_fd_, &one, sizeof one);
    }
    for (auto& e : entries) {
      if (e.wake) e.wake();
    }
    for (auto& e : entries) e.thread.join();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void start(std::function<void()> task, std::function<void()> wake) {
    std::list<Entry> finished;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
      for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (it->done->load()) finished.splice(finished.end(), entries_, it);
        it = next;
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      entries_.push_back(Entry{std::thread([task = std::move(task), done] {
                                 task();
                                 done->store(true);
                               }),
                               std::move(wake), done});
    }
    // Joined with the lock released: a finished thread still destroys what its task held, and
    // that may start another owned thread.
    for (auto& e : finished) e.thread.join();
  }

  int fd() const { return wake_fd_; }

 private:
  struct Entry {
    std::thread thread;
    std::function<void()> wake;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
  bool stopping_ = false;
  int wake_fd_ = -1;
};

// The owner of this process. A forked copy of the program gets an owner of its own: the threads
// of the original do not exist in it, so they are neither joined nor woken there.
ThreadOwner& owner() {
  struct Slot {
    std::mutex mutex;
    ThreadOwner* current = nullptr;
    pid_t pid = -1;
    ~Slot() {
      ThreadOwner* ending = nullptr;
      {
        std::lock_guard lock(mutex);
        if (pid == getpid()) ending = std::exchange(current, nullptr);
      }
      delete ending;
    }
  };
  static Slot slot;
  std::lock_guard lock(slot.mutex);
  if (!slot.current || slot.pid != getpid()) {
    slot.current = new ThreadOwner();
    slot.pid = getpid();
  }
  return *slot.current;
}

}  // namespace

void start_owned_thread(std::function<void()> task, std::function<void()> wake) {
  owner().start(std::move(task), std::move(wake));
}

int shutdown_fd() {
  return owner().fd();
}

}  // namespace brindlemar_lib::sys
