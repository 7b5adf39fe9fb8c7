/*
 * Holds the child handles behind a mutex and pairs a child's watcher with its entry in the record.
 * The slot takes handles in and kills them; the function from `recorded` runs the watch and then
 * strikes the pid out.
 */
#include "xray/state.h"

namespace brindlemar_lib::xray {

void ChildSlot::put(sys::Child child) {
  std::optional<sys::Child> displaced;
  {
    std::lock_guard lock(inner_->mutex);
    displaced = std::exchange(inner_->child, std::move(child));
  }
  // Done after the lock is dropped, so other users of the slot don't wait for it.
  if (displaced) std::move(*displaced).release();
}

void ChildSlot::kill() {
  std::lock_guard lock(inner_->mutex);
  if (!inner_->child) return;
  (void)inner_->child->kill();
  inner_->child.reset();
}

bool ChildSlot::kill_if(pid_t pid) {
  std::lock_guard lock(inner_->mutex);
  if (!inner_->child || inner_->child->pid() != pid) return false;
  (void)inner_->child->kill();
  inner_->child.reset();
  return true;
}

std::function<void()> recorded(std::shared_ptr<sys::ChildRecord> record,
                               const sys::Command& command, pid_t pid,
                               std::function<void()> watch) {
  if (!record) return watch;
  std::vector<std::string> argv = {command.program().string()};
  argv.insert(argv.end(), command.args().begin(), command.args().end());
  // Noted before the watcher is handed back, so its removal can't come ahead of the entry.
  record->add(pid, argv);
  return [record, pid, watch = std::move(watch)] {
    watch();
    record->remove(pid);
  };
}

bool ChildSlot::occupied() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->child.has_value();
}

}  // namespace brindlemar_lib::xray
