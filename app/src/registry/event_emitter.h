#pragma once

#include <brindlemar/json_fwd.h>

#include <string>
#include <string_view>

namespace brindlemar_lib {

// Sends back-end events ("xray://exited", "tun://auth-failed", ...) to the interface. emit may be
// called from any thread: the program hands the event to the main loop, which delivers it to the
// page's listeners; the command-line harness prints it on standard error.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, const brindlemar::Json& payload) = 0;
};

// Drops every event; for tests that do not look at them.
class NullEventEmitter final : public EventEmitter {
 public:
  void emit(std::string_view, const brindlemar::Json&) override {}
};

}  // namespace brindlemar_lib
