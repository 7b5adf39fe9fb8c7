#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "sys/child_process.h"
#include "sys/child_record.h"

namespace brindlemar_lib::xray {

// One slot for a supervised child. The lock is held only while a handle is put in or taken out and
// killed, never across a wait. Copies share the same slot, so a watcher can outlive its caller.
class ChildSlot {
 public:
  // Puts `child` in; a handle still there (overlapping starts) is released without a kill.
  void put(sys::Child child);
  // Takes the handle out and kills it; a failed kill is ignored.
  void kill();
  // The same, only while the slot still holds the child `pid`: a newer start's child stays.
  // Answers whether it did.
  bool kill_if(pid_t pid);
  bool occupied() const;

 private:
  struct Inner {
    mutable std::mutex mutex;
    std::optional<sys::Child> child;
  };
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

// The running proxy core (Xray or sing-box) and the stop generation: every kill_core and every
// successful start advance it, so only the watcher of the current core can report its end.
struct XrayState {
  ChildSlot child;
  std::shared_ptr<std::atomic<std::uint64_t>> generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<sys::ChildRecord> record;  // where started cores are noted; may be none
};

// The running korvantide client.
struct KorvantideState {
  ChildSlot child;
  std::shared_ptr<sys::ChildRecord> record;
};

// Notes a started child in `record` (when there is one) until `watch` has seen it end.
std::function<void()> recorded(std::shared_ptr<sys::ChildRecord> record,
                               const sys::Command& command, pid_t pid, std::function<void()> watch);

}  // namespace brindlemar_lib::xray
