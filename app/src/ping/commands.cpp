/*
 * Registers the ping commands by name, turning each call's arguments into a probe and its result
 * into a JSON answer. The probe commands return a coroutine that awaits the probe, while
 * resolve_host returns its answer directly from a plain function. Errors from both pass through
 * unchanged.
 */
#include "ping/commands.h"

#include "network/resolve.h"
#include "ping/probes.h"
#include "registry/runtime.h"

namespace brindlemar_lib::ping {

namespace {

Answer to_answer(const PingResult& r) {
  if (!r) return std::unexpected(r.error());
  return Json(*r);
}

ProbeEnv probe_env(const AppEnv& env) {
  ProbeEnv probe;
  probe.tools = env.tools;
  // Without a runtime the executor stays as ProbeEnv sets it; limits and clock keep their defaults
  // either way.
  if (env.runtime) probe.blocking = env.runtime->blocking_pool().get_executor();
  return probe;
}

// Coroutines take their arguments by value: the registry's references need not outlive the
// first suspension.
asio::awaitable<Answer> answer_of(asio::awaitable<PingResult> probe) {
  // An asio awaitable is move-only and starts only when awaited, so the probe begins here.
  auto result = co_await std::move(probe);
  co_return to_answer(result);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.task("tcp_ping", [](const AppEnv& env, const Args& args) {
    return answer_of(tcp_ping(args.text("host"), args.port("port"), probe_env(env)));
  });
  table.task("udp_ping", [](const AppEnv& env, const Args& args) {
    return answer_of(udp_ping(args.text("host"), args.port("port"), probe_env(env)));
  });
  table.task("quic_ping", [](const AppEnv& env, const Args& args) {
    return answer_of(quic_ping(args.text("host"), args.port("port"), probe_env(env)));
  });
  table.task("http_ping", [](const AppEnv& env, const Args& args) {
    // Any method but "head", in either letter case, is sent as GET: "POST" times a GET.
    return answer_of(
        http_ping(args.text("host"), args.port("port"), args.text("method"), probe_env(env)));
  });
  table.task("icmp_ping", [](const AppEnv& env, const Args& args) {
    return answer_of(icmp_ping(args.text("host"), probe_env(env)));
  });
  table.blocking("resolve_host", [](const AppEnv&, const Args& args) -> Answer {
    auto address = network::resolve_host(args.text("host"));
    if (!address) return std::unexpected(address.error());
    return Json(*address);
  });
}

}  // namespace brindlemar_lib::ping
