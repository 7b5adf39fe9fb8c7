#pragma once

// Calls one command through a registry the way the bridge does and waits for its one answer.

#include <future>
#include <memory>
#include <string_view>
#include <utility>

#include "registry/registry.h"

namespace brindlemar_lib::testing {

// The answer of `name`; "Command NAME not found" when the registry has no body for it.
inline Answer call_command(const CommandRegistry& registry, std::string_view name, Json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  const Responder respond([promise](Answer a) { promise->set_value(std::move(a)); });
  if (!dispatch_command(registry, name, std::move(args), respond)) {
    return std::unexpected(command_not_found(name));
  }
  return future.get();
}

}  // namespace brindlemar_lib::testing
