#include "xray/state.h"

namespace brindlemar_lib::xray {

void ChildSlot::put(sys::Child child) {
  std::optional<sys::Child> displaced;
  {
    std::lock_guard lock(inner_->mutex);
    displaced = std::exchange(inner_->child, std::move(child));
  }
  if (displaced) std::move(*displaced).release();
}

void ChildSlot::kill() {
  std::lock_guard lock(inner_->mutex);
  if (!inner_->child) return;
  (void)inner_->child->kill();
  inner_->child.reset();
}

bool ChildSlot::occupied() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->child.has_value();
}

}  // namespace brindlemar_lib::xray
