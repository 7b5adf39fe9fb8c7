#pragma once

// The command registry: the one road from the interface to the back end.
//
// Adding a module's commands:
//   1. The names, modes (sync or task) and argument kinds of all thirty commands are fixed in
//      command_specs() (registry.cpp); a module only supplies bodies.
//   2. In your own folder, write `commands.h` declaring
//        namespace brindlemar_lib::MODULE { void register_commands(CommandTable& table); }
//      and a `commands.cpp` that calls table.sync(...), table.task(...) or table.blocking(...)
//      once per command it owns. Bodies read their arguments from `Args` (already checked, in the
//      table's order) and their surroundings (paths, tools, events, managed state, runtime) from
//      `AppEnv`; they answer `Answer` (a JSON value or the exact error text). Task bodies are
//      coroutines on the shared runtime (`co_await run_blocking(*env.runtime, fn)` of
//      registry/blocking.h for work that blocks), or plain functions registered with
//      table.blocking(...). Your module's library links `brindlemar_registry`
//      (app/CMakeLists.txt), which does not link the modules back.
//   3. Include your `commands.h` in lib/command_modules.cpp and call its register_commands there.
// A command without a body answers "Command {0} not found", as an unknown name does.

#include <brindlemar/json.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "registry/app_env.h"

namespace brindlemar_lib {

using brindlemar::Json;

// A command's answer: its JSON value (null for none) or the error text the caller gets unchanged.
using Answer = std::expected<Json, std::string>;

// Takes exactly one answer; later ones are dropped. Copies share the once-flag; when the last
// copy goes unanswered, it answers "the command ended without an answer".
class Responder {
 public:
  using Fn = std::function<void(Answer)>;
  explicit Responder(Fn fn);
  void operator()(Answer answer) const;
  bool answered() const { return state_->done.load(); }

 private:
  struct State {
    Fn fn;
    std::atomic<bool> done{false};
    // A call nobody answered still gets one answer, so the page's promise never hangs.
    ~State();
  };
  std::shared_ptr<State> state_;
};

enum class ArgKind {
  text,
  optional_text,
  port,
  count32,
  // Not in the application's table: the shell's own plugins take required 64-bit counts, and
  // the process plugin an optional exit code.
  count64,
  optional_count64,
  optional_int32,
  boolean,
  optional_boolean,
  any_json,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// One argument after reading; monostate = an optional argument that is absent.
using ArgValue = std::variant<std::monostate, std::string, std::uint16_t, std::uint32_t,
                              std::uint64_t, std::int32_t, bool, Json>;

// Reads `key` of the call's argument object as `kind`, or answers the full rejection text
// "invalid args `KEY` for command `COMMAND`: REASON".
std::expected<ArgValue, std::string> read_arg(std::string_view command, const Json& args,
                                              std::string_view key, ArgKind kind);

// The checked arguments of one call. Asking for a key with another kind than the table declares
// is a programming error (std::logic_error).
class Args {
 public:
  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::uint16_t port(std::string_view key) const;
  std::uint32_t count32(std::string_view key) const;
  std::optional<std::uint64_t> optional_count64(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  const Json& json(std::string_view key) const;

  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

 private:
  const ArgValue& get(std::string_view key) const;
  std::vector<std::pair<std::string, ArgValue>> values_;
};

// Reads every argument in order; the first failure is the answer.
std::expected<Args, std::string> read_args(std::string_view command, const Json& args,
                                           std::span<const ArgSpec> specs);

enum class Mode { sync, task };

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::span<const ArgSpec> args;
};

// The thirty commands of the application, in table order.
std::span<const CommandSpec> command_specs();
const CommandSpec* find_command_spec(std::string_view name);

using SyncBody = std::function<Answer(const AppEnv&, const Args&)>;
using TaskBody = std::function<asio::awaitable<Answer>(const AppEnv&, const Args&)>;

class CommandTable {
 public:
  // Each throws std::logic_error when `name` is not in command_specs() or has the other mode, or
  // has a body already.
  void sync(std::string_view name, SyncBody body);
  void task(std::string_view name, TaskBody body);
  // A task command whose body blocks: it runs on the runtime's blocking pool.
  void blocking(std::string_view name, SyncBody body);

  struct Entry {
    const CommandSpec* spec = nullptr;
    SyncBody sync;
    TaskBody task;
  };
  const Entry* find(std::string_view name) const;

 private:
  Entry& add(std::string_view name, Mode mode);
  std::unordered_map<std::string_view, Entry> entries_;
};

class CommandRegistry {
 public:
  // A registry of exactly these bodies; the program's own is lib/command_modules.h's.
  CommandRegistry(AppEnv env, CommandTable table);
  const AppEnv& env() const { return env_; }

  // See dispatch_command.
  bool dispatch(std::string_view name, Json args, const Responder& respond) const;

 private:
  AppEnv env_;
  CommandTable table_;
};

// Answers a known command: a sync command before returning, a task command later from its task
// on the runtime (rejections of its arguments included). An unknown name is not answered and
// answers false; the caller then answers "Command {0} not found".
bool dispatch_command(const CommandRegistry& registry, std::string_view name, Json args,
                      const Responder& respond);

std::string command_not_found(std::string_view name);

}  // namespace brindlemar_lib
