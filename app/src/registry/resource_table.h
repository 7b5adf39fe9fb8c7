#pragma once

// What the page holds by number (an update offer): a plugin adds it and answers its number, and
// the page frees it with `plugin:resources|close` once it lets go of it.

#include <any>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "registry/plugin_host.h"

namespace brindlemar_lib {

class ResourceTable {
 public:
  // Numbers start at 1 and are never given twice.
  std::uint64_t add(std::any resource);

  // A copy of resource `rid` when it is held and is a T.
  template <typename T>
  std::optional<T> get(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    const auto it = held_.find(rid);
    if (it == held_.end()) return std::nullopt;
    if (const T* value = std::any_cast<T>(&it->second)) return *value;
    return std::nullopt;
  }

  // False when `rid` is not held.
  bool close(std::uint64_t rid);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::any> held_;
  std::uint64_t next_ = 1;
};

// `close` with `rid`: frees that resource and answers null; a number not held is refused.
PluginHandler make_resources_plugin(std::shared_ptr<ResourceTable> table);

}  // namespace brindlemar_lib
