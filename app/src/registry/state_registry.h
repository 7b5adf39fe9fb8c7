#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace brindlemar_lib {

// Managed state keyed by type: a type holds at most one value, and a second registration keeps the
// first. Values live until the registry goes; lookups are safe from any thread.
class StateRegistry {
 public:
  // Registers T built from `args` unless a T is already there; answers the registered value.
  template <class T, class... A>
  T& manage(A&&... args) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::forward<A>(args)...);
    return *static_cast<T*>(it->second.get());
  }

  // The registered T, or nullptr.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace brindlemar_lib
