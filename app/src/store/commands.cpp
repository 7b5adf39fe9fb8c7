/*
 * Exposes the key-value store to the page as two synchronous commands that pass their text
 * arguments to the store functions and turn the results into JSON answers.
 */
#include "store/commands.h"

#include "store/store.h"

namespace brindlemar_lib::store {

namespace {

std::optional<std::filesystem::path> data_dir_of(const AppEnv& env) {
  // Without a data folder the store functions answer "unknown path", so neither command checks for
  // it.
  if (env.data_dir) return *env.data_dir;
  return std::nullopt;
}

}  // namespace

void register_commands(CommandTable& table) {
  table.sync("store_set", [](const AppEnv& env, const Args& args) -> Answer {
    auto stored = store_set(data_dir_of(env), args.text("key"), args.text("value"));
    if (!stored) return std::unexpected(stored.error());
    return Json(nullptr);
  });
  table.sync("store_get", [](const AppEnv& env, const Args& args) -> Answer {
    auto value = store_get(data_dir_of(env), args.text("key"));
    if (!value) return std::unexpected(value.error());
    // A key without a file answers null, while a stored empty text answers "", so the page can
    // tell them apart.
    if (!*value) return Json(nullptr);
    return Json(std::move(**value));
  });
}

}  // namespace brindlemar_lib::store
