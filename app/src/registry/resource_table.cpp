/*
 * Keeps resources in a map under rising numbers, with one mutex around each access, and lets the
 * page free them through a plugin handler that shares ownership of the table.
 */
#include "registry/resource_table.h"

#include <utility>

#include "registry/registry.h"

namespace brindlemar_lib {

std::uint64_t ResourceTable::add(std::any resource) {
  std::lock_guard lock(mutex_);
  const std::uint64_t rid = next_++;
  held_.emplace(rid, std::move(resource));
  return rid;
}

bool ResourceTable::close(std::uint64_t rid) {
  // Destroyed after the lock is released: a resource's destructor is not ours to run under it.
  std::any closed;
  {
    std::lock_guard lock(mutex_);
    const auto it = held_.find(rid);
    if (it == held_.end()) return false;
    closed = std::move(it->second);
    held_.erase(it);
  }
  return true;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

PluginHandler make_resources_plugin(std::shared_ptr<ResourceTable> table) {
  return [table = std::move(table)](PluginCall call) {
    // Any other command is declined without touching its responder.
    if (call.command != "close") return false;
    auto rid = read_arg(call.command, call.args, "rid", ArgKind::count64);
    // Null when the read failed; that case is tested first below, so the caller gets the
    // argument's own error text and not the one for an unknown number.
    const std::uint64_t* number = rid ? std::get_if<std::uint64_t>(&*rid) : nullptr;
    if (!rid) {
      call.respond(std::unexpected(rid.error()));
    } else if (!number || !table->close(*number)) {
      call.respond(std::unexpected(std::string("the resource is unknown")));
    } else {
      call.respond(Json(nullptr));
    }
    return true;
  };
}

}  // namespace brindlemar_lib
