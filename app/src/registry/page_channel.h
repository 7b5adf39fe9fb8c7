#pragma once

// The native end of the page's Channel: a call argument "__CHANNEL__:ID" names a page callback
// that takes {"index": N, "message": M} records, and one last {"index": N, "end": true} that
// closes it. The page puts records back in index order.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "registry/plugin_host.h"

namespace brindlemar_lib {

class Channel {
 public:
  // The channel that `arg` names, or none when it names none.
  static std::optional<Channel> from_arg(const Json& arg, PageCallback to_page);

  // Sends one message; ignored once closed. Any thread.
  void send(const Json& message) const;
  // Sends the end record once. Any thread.
  void close() const;

  std::uint64_t id() const { return state_->id; }

 private:
  struct State {
    std::uint64_t id;
    PageCallback to_page;
    std::mutex mutex;
    std::uint64_t next = 0;
    bool closed = false;
  };
  explicit Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace brindlemar_lib
