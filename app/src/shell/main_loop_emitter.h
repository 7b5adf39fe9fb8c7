#pragma once

#include <functional>
#include <string_view>

#include "registry/event_emitter.h"

namespace brindlemar_lib::shell {

// Hands events from any thread to the main loop, where the window's bridge delivers them to the
// page. Events without a window (before start-up, or after it closed) are dropped.
class MainLoopEmitter final : public EventEmitter {
 public:
  using Target = std::function<void(std::string_view, const brindlemar::Json&)>;
  void emit(std::string_view event, const brindlemar::Json& payload) override;
  // Main thread only.
  void set_target(Target target) { target_ = std::move(target); }

 private:
  Target target_;
};

}  // namespace brindlemar_lib::shell
