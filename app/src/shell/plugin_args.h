#pragma once

// The shell's plugins read their arguments as the registry reads a command's.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "registry/plugin_host.h"
#include "registry/registry.h"

namespace brindlemar_lib::shell {

inline Answer refusal(std::string text) {
  return std::unexpected(std::move(text));
}

// One argument of a plugin call, or the registry's rejection text.
template <class T>
std::expected<T, std::string> plugin_arg(const PluginCall& call, std::string_view key,
                                         ArgKind kind) {
  auto value = read_arg(call.command, call.args, key, kind);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::get<T>(std::move(*value));
}

}  // namespace brindlemar_lib::shell
