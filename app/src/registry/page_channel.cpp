/*
 * Parses a channel argument into a callback id, then wraps messages in numbered records for that
 * callback. Copies of a Channel share one state, so they share the numbering and the closed flag.
 */
#include "registry/page_channel.h"

#include <brindlemar/json.h>

#include <charconv>
#include <string_view>

namespace brindlemar_lib {

std::optional<Channel> Channel::from_arg(const Json& arg, PageCallback to_page) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!arg.is_string() || !to_page) return std::nullopt;
  const std::string& text = arg.get_ref<const std::string&>();
  if (!std::string_view(text).starts_with(kPrefix) || text.size() == kPrefix.size()) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  const char* begin = text.data() + kPrefix.size();
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, id);
  // "12x" parses as 12 but stops short of `end`, so it is refused, as is a number beyond 64 bits.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  auto state = std::make_shared<State>();
  state->id = id;
  state->to_page = std::move(to_page);
  return Channel(std::move(state));
}

void Channel::send(const Json& message) const {
  // Numbering and handing over under one lock: indexes are handed over in their own order.
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return;
  const Json record = {{"index", state_->next++}, {"message", message}};
  // Runs with the mutex held, so `to_page` must not call back into this channel.
  state_->to_page(state_->id, brindlemar::dump_json(record));
}

void Channel::close() const {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return;
  state_->closed = true;
  // After messages 0 and 1 the end record carries index 2.
  const Json record = {{"end", true}, {"index", state_->next++}};
  state_->to_page(state_->id, brindlemar::dump_json(record));
}

}  // namespace brindlemar_lib
