/*
 * Declares every command with its mode and argument list, checks incoming JSON against that list,
 * and runs the registered body. Bodies are added to a CommandTable first, each against its
 * declared spec; a CommandRegistry then takes the table over and dispatches calls by name.
 * Synchronous bodies run on the calling thread, while tasks run as coroutines on the runtime.
 * Either way the result goes through a Responder, which lets one answer out however many are
 * tried, and sends an error if none was given.
 */
#include "registry/registry.h"

#include <brindlemar/json_read.h>

#include <array>
#include <asio/strand.hpp>
#include <exception>
#include <limits>
#include <stdexcept>

#include "registry/blocking.h"

namespace brindlemar_lib {

namespace {

using K = ArgKind;

// The argument lists below are static, so the spans that the command table keeps on them stay
// valid. Their order decides which bad argument is reported first.
constexpr ArgSpec kGreet[] = {{"name", K::text}};
constexpr ArgSpec kNotify[] = {{"title", K::text}, {"body", K::text}};
constexpr ArgSpec kUpdateTray[] = {
    {"status", K::text}, {"server", K::text}, {"speed", K::text}, {"toggleLabel", K::text}};
constexpr ArgSpec kBuildXray[] = {
    {"node", K::any_json},   {"opts", K::any_json}, {"socksPort", K::port}, {"httpPort", K::port},
    {"listenAddr", K::text}, {"apiPort", K::port},  {"tunnel", K::boolean}};
constexpr ArgSpec kStoreSet[] = {{"key", K::text}, {"value", K::text}};
constexpr ArgSpec kStoreGet[] = {{"key", K::text}};
constexpr ArgSpec kStartXray[] = {{"configJson", K::text}, {"assetDir", K::optional_text}};
constexpr ArgSpec kConfigJson[] = {{"configJson", K::text}};
constexpr ArgSpec kStartKorvantide[] = {
    {"server", K::text}, {"token", K::text},         {"serverName", K::text},
    {"cc", K::text},     {"maxStreams", K::count32}, {"brutalBps", K::optional_count64},
    {"listen", K::text}};
constexpr ArgSpec kGeo[] = {{"geoipUrl", K::optional_text}, {"geositeUrl", K::optional_text}};
constexpr ArgSpec kApiPort[] = {{"apiPort", K::port}};
constexpr ArgSpec kHostPort[] = {{"host", K::text}, {"port", K::port}};
constexpr ArgSpec kHttpPing[] = {{"host", K::text}, {"port", K::port}, {"method", K::text}};
constexpr ArgSpec kHost[] = {{"host", K::text}};
constexpr ArgSpec kCheckConnection[] = {{"httpPort", K::text}};
constexpr ArgSpec kSetProxy[] = {{"socksPort", K::text}, {"httpPort", K::text}};
constexpr ArgSpec kCabinet[] = {{"url", K::text},
                                {"method", K::optional_text},
                                {"token", K::optional_text},
                                {"body", K::optional_text}};
constexpr ArgSpec kFetch[] = {
    {"url", K::text}, {"sendHwid", K::optional_boolean}, {"userAgent", K::optional_text}};

constexpr std::span<const ArgSpec> kNone{};

// The mode given here binds the registration: a body added with the other mode is refused by
// CommandTable::add.
const std::array<CommandSpec, 30> kCommands{{
    {"greet", Mode::sync, kGreet},
    {"notify", Mode::sync, kNotify},
    {"update_tray", Mode::sync, kUpdateTray},
    {"get_platform", Mode::sync, kNone},
    {"build_xray_config", Mode::sync, kBuildXray},
    {"list_installed_apps", Mode::sync, kNone},
    {"store_set", Mode::sync, kStoreSet},
    {"store_get", Mode::sync, kStoreGet},
    {"get_device_hwid", Mode::sync, kNone},
    {"tun_status", Mode::sync, kNone},
    {"start_xray", Mode::task, kStartXray},
    {"start_singbox", Mode::task, kConfigJson},
    {"stop_xray", Mode::task, kNone},
    {"start_korvantide", Mode::task, kStartKorvantide},
    {"stop_korvantide", Mode::task, kNone},
    {"start_tun", Mode::task, kConfigJson},
    {"stop_tun", Mode::task, kNone},
    {"ensure_geo_assets", Mode::task, kGeo},
    {"xray_traffic", Mode::task, kApiPort},
    {"tcp_ping", Mode::task, kHostPort},
    {"udp_ping", Mode::task, kHostPort},
    {"quic_ping", Mode::task, kHostPort},
    {"http_ping", Mode::task, kHttpPing},
    {"icmp_ping", Mode::task, kHost},
    {"resolve_host", Mode::task, kHost},
    {"check_connection", Mode::task, kCheckConnection},
    {"set_system_proxy", Mode::task, kSetProxy},
    {"clear_system_proxy", Mode::task, kNone},
    {"cabinet_request", Mode::task, kCabinet},
    {"fetch_subscription_native", Mode::task, kFetch},
}};

// Wording for error messages. The limits in the text must agree with those that read_value passes
// to the readers.
std::string expected_text(ArgKind kind) {
  switch (kind) {
    case K::text:
    case K::optional_text:
      return "a string";
    case K::port:
      return "an integer from 0 to 65535";
    case K::count32:
      return "an integer from 0 to 4294967295";
    case K::count64:
    case K::optional_count64:
      return "an integer from 0 to 18446744073709551615";
    case K::optional_int32:
      return "an integer from -2147483648 to 2147483647";
    case K::boolean:
    case K::optional_boolean:
      return "a boolean";
    case K::any_json:
      return "any JSON value";
  }
  return "a value";
}

// An optional kind accepts a missing key or null. A new optional kind must be listed here, or
// read_arg will treat it as required.
bool is_optional(ArgKind kind) {
  return kind == K::optional_text || kind == K::optional_count64 || kind == K::optional_int32 ||
         kind == K::optional_boolean;
}

using Read = std::expected<ArgValue, std::string>;

// A reader's result as the argument value, kept as `T`.
template <class T, class R>
Read as_value(R read) {
  if (!read) return std::unexpected(std::move(read.error()));
  // Naming the alternative fixes the exact type stored; the accessors look for that type and throw
  // on any other. The cast can narrow, so the reader must have checked the range of `T` before.
  return ArgValue{std::in_place_type<T>, static_cast<T>(*read)};
}

Read read_value(const Json& v, ArgKind kind) {
  using brindlemar::kArgumentWords;
  switch (kind) {
    case K::text:
    case K::optional_text:
      return as_value<std::string>(brindlemar::read_text(v, kArgumentWords));
    case K::port:
      // The limit is that of the stored type: 65535 passes, 65536 is refused here rather than
      // wrapping to 0 in the cast.
      return as_value<std::uint16_t>(brindlemar::read_unsigned(
          v, std::numeric_limits<std::uint16_t>::max(), expected_text(kind), kArgumentWords));
    case K::count32:
      return as_value<std::uint32_t>(brindlemar::read_unsigned(
          v, std::numeric_limits<std::uint32_t>::max(), expected_text(kind), kArgumentWords));
    case K::count64:
    case K::optional_count64:
      return as_value<std::uint64_t>(brindlemar::read_unsigned(
          v, std::numeric_limits<std::uint64_t>::max(), expected_text(kind), kArgumentWords));
    case K::optional_int32:
      return as_value<std::int32_t>(brindlemar::read_signed(
          v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
          expected_text(kind), kArgumentWords));
    case K::boolean:
    case K::optional_boolean:
      return as_value<bool>(brindlemar::read_boolean(v, kArgumentWords));
    case K::any_json:
      return ArgValue{std::in_place_type<Json>, v};
  }
  return std::unexpected(std::string("unknown argument kind"));
}

[[noreturn]] void wrong_access(std::string_view key) {
  throw std::logic_error("argument `" + std::string(key) + "` read with the wrong kind");
}

// Rethrowing is the only standard way to look inside an exception_ptr. `e` must not be null.
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

// `name` and `raw` are taken by value because the coroutine runs on after dispatch has returned.
// `entry` and `env` are references into the registry, which must therefore outlive its running
// tasks.
asio::awaitable<Answer> run_task(const CommandTable::Entry& entry, const AppEnv& env,
                                 std::string name, Json raw) {
  auto args = read_args(name, raw, entry.spec->args);
  if (!args) co_return std::unexpected(args.error());
  // `args` lives in this coroutine's frame, so the body may keep using its reference across its
  // own suspensions.
  co_return co_await entry.task(env, *args);
}

}  // namespace

// Runs when the last copy of a Responder goes. If no answer was given, the caller gets an error
// instead of waiting forever.
Responder::State::~State() {
  if (done.exchange(true) || !fn) return;
  try {
    // A destructor must not let an exception out, so whatever the callback throws is swallowed.
    fn(std::unexpected(std::string("the command ended without an answer")));
  } catch (...) {
  }
}

Responder::Responder(Fn fn) : state_(std::make_shared<State>()) {
  state_->fn = std::move(fn);
}

void Responder::operator()(Answer answer) const {
  // The atomic exchange picks one winner even when copies answer from several threads; later
  // answers are dropped.
  if (state_->done.exchange(true)) return;
  // Moving the callback out releases what it captured as soon as this call ends, even if copies of
  // the Responder live on.
  auto fn = std::move(state_->fn);
  if (fn) fn(std::move(answer));
}

std::expected<ArgValue, std::string> read_arg(std::string_view command, const Json& args,
                                              std::string_view key, ArgKind kind) {
  const Json* value = brindlemar::find_key(args, key);
  // For an optional kind, a missing key and an explicit null both give the empty value. For a
  // required kind, only a missing key is reported here; null goes on to the reader, and `any_json`
  // accepts it as a value.
  if (!value || (value->is_null() && is_optional(kind))) {
    if (is_optional(kind)) return ArgValue{};
    return std::unexpected(
        brindlemar::invalid_args(key, command, brindlemar::missing_key(command, key)));
  }
  auto read = read_value(*value, kind);
  if (!read) return std::unexpected(brindlemar::invalid_args(key, command, read.error()));
  return read;
}

// Stops at the first argument that fails. Keys in `args` that no spec names are ignored.
std::expected<Args, std::string> read_args(std::string_view command, const Json& args,
                                           std::span<const ArgSpec> specs) {
  Args out;
  for (const auto& spec : specs) {
    auto value = read_arg(command, args, spec.key, spec.kind);
    if (!value) return std::unexpected(value.error());
    out.add(spec.key, std::move(*value));
  }
  return out;
}

const ArgValue& Args::get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  // Asking for an undeclared key is a mistake in the command body, not bad input, hence an
  // exception and not an error value.
  throw std::logic_error("argument `" + std::string(key) + "` is not declared");
}

// The reference points into this Args and lasts only as long as it does.
const std::string& Args::text(std::string_view key) const {
  if (auto* s = std::get_if<std::string>(&get(key))) return *s;
  wrong_access(key);
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const auto& v = get(key);
  // monostate is what read_arg stores for an absent optional argument, so it means "not given",
  // whereas an empty string is a given value.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  wrong_access(key);
}

std::uint16_t Args::port(std::string_view key) const {
  if (auto* n = std::get_if<std::uint16_t>(&get(key))) return *n;
  wrong_access(key);
}

std::uint32_t Args::count32(std::string_view key) const {
  if (auto* n = std::get_if<std::uint32_t>(&get(key))) return *n;
  wrong_access(key);
}

std::optional<std::uint64_t> Args::optional_count64(std::string_view key) const {
  const auto& v = get(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (auto* n = std::get_if<std::uint64_t>(&v)) return *n;
  wrong_access(key);
}

bool Args::boolean(std::string_view key) const {
  if (auto* b = std::get_if<bool>(&get(key))) return *b;
  wrong_access(key);
}

std::optional<bool> Args::optional_boolean(std::string_view key) const {
  const auto& v = get(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (auto* b = std::get_if<bool>(&v)) return *b;
  wrong_access(key);
}

const Json& Args::json(std::string_view key) const {
  if (auto* j = std::get_if<Json>(&get(key))) return *j;
  wrong_access(key);
}

std::span<const CommandSpec> command_specs() {
  return kCommands;
}

// The pointer leads into the static table and stays valid for the whole run, so entries can keep
// it.
const CommandSpec* find_command_spec(std::string_view name) {
  for (const auto& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Finds or refuses the slot for a body. An unknown name, the wrong mode and a second body each
// throw std::logic_error, so a table that disagrees with the specs fails at registration and not
// at the first call.
CommandTable::Entry& CommandTable::add(std::string_view name, Mode mode) {
  const CommandSpec* spec = find_command_spec(name);
  if (!spec) throw std::logic_error("no command " + std::string(name) + " in the table");
  if (spec->mode != mode)
    throw std::logic_error("command " + std::string(name) + " has the other mode");
  // Keyed by the spec's own name, whose text is a literal, so nothing depends on how long the
  // caller's `name` lives.
  auto [it, inserted] = entries_.try_emplace(spec->name);
  if (!inserted) throw std::logic_error("command " + std::string(name) + " has a body already");
  it->second.spec = spec;
  return it->second;
}

void CommandTable::sync(std::string_view name, SyncBody body) {
  add(name, Mode::sync).sync = std::move(body);
}

void CommandTable::task(std::string_view name, TaskBody body) {
  add(name, Mode::task).task = std::move(body);
}

// Lets a plain function serve a task command: the coroutine only waits while `body` runs on the
// blocking pool, leaving the runtime's workers free.
void CommandTable::blocking(std::string_view name, SyncBody body) {
  add(name, Mode::task).task = [body = std::move(body)](
                                   const AppEnv& env, const Args& args) -> asio::awaitable<Answer> {
    // Capturing by reference is sound because this frame stays suspended until the body has
    // finished. `body` itself is read from the closure stored in the entry, so the table must
    // outlive the run. The runtime is dereferenced unchecked; dispatch has tested it before
    // starting a task.
    co_return co_await run_blocking(*env.runtime, [&] { return body(env, args); });
  };
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

CommandRegistry::CommandRegistry(AppEnv env, CommandTable table)
    : env_(std::move(env)), table_(std::move(table)) {}

// Returns false, without answering, when the name has no registered body, even if it has a spec;
// the caller must answer then. True means that the answer has been given or will come from the
// task.
bool CommandRegistry::dispatch(std::string_view name, Json args, const Responder& respond) const {
  const CommandTable::Entry* entry = table_.find(name);
  if (!entry) return false;
  if (entry->spec->mode == Mode::sync) {
    try {
      auto checked = read_args(name, args, entry->spec->args);
      // The body runs before `respond` is entered, so if it throws, no answer has gone out yet and
      // the handler below can send the error.
      respond(checked ? entry->sync(env_, *checked) : Answer(std::unexpected(checked.error())));
    } catch (...) {
      respond(std::unexpected(exception_text(std::current_exception())));
    }
    return true;
  }
  // Tested after the synchronous branch, so those commands work without a runtime.
  if (!env_.runtime) {
    respond(std::unexpected(std::string("the async runtime is not running")));
    return true;
  }
  // A strand of its own: the io_context has several workers, and the two sides of a task's
  // `a || b` must not complete, or cancel each other, on two of them at once.
  asio::co_spawn(asio::make_strand(env_.runtime->io()),
                 run_task(*entry, env_, std::string(name), std::move(args)),
                 [respond](std::exception_ptr e, Answer answer) {
                   // Tested first because after an exception `answer` is only a
                   // default-constructed value. The captured copy of `respond` keeps the call open
                   // until the task ends.
                   if (e) {
                     respond(std::unexpected(exception_text(e)));
                   } else {
                     respond(std::move(answer));
                   }
                 });
  return true;
}

bool dispatch_command(const CommandRegistry& registry, std::string_view name, Json args,
                      const Responder& respond) {
  return registry.dispatch(name, std::move(args), respond);
}

// Takes an application command name or a full plugin key, as PluginHost::invoke passes it.
std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

}  // namespace brindlemar_lib
