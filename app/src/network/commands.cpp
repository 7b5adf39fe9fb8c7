#include "network/commands.h"

#include "network/cabinet.h"
#include "network/connectivity.h"
#include "network/device_identity.h"
#include "network/subscription.h"
#include "registry/runtime.h"

namespace brindlemar_lib::network {

namespace {

http::ClientContext client_context(const AppEnv& env) {
  http::ClientContext client;
  client.env = env.environment;
  return client;
}

// Probes on the blocking pool, pauses as timer waits on the runtime. A plain function, not a
// lambda: the coroutine owns copies of everything it uses.
asio::awaitable<Answer> check_connection_command(std::shared_ptr<Runtime> runtime,
                                                 std::string port) {
  // Named: g++ 12 (registry/runtime.h).
  ConnectivitySettings settings;
  asio::any_io_executor blocking = runtime->blocking_pool().get_executor();
  auto probe = check_connection(std::move(port), std::move(settings), std::move(blocking));
  auto elapsed = co_await std::move(probe);
  Answer answer = elapsed ? Answer(Json(*elapsed)) : Answer(std::unexpected(elapsed.error()));
  co_return answer;
}

}  // namespace

void register_commands(CommandTable& table) {
  table.sync("get_device_hwid", [](const AppEnv& env, const Args&) -> Answer {
    return Json(resolve_hwid(env.data_dir, env.tools, DeviceSources{env.platform}));
  });

  // libcurl transfers and the identity tools block: both run on the blocking pool.
  table.blocking("fetch_subscription_native", [](const AppEnv& env, const Args& args) -> Answer {
    SubscriptionArgs fetch{args.text("url"), args.optional_boolean("sendHwid"),
                           args.optional_text("userAgent")};
    auto data = fetch_subscription_data(
        fetch, DeviceEnv{env.data_dir, env.tools, DeviceSources{env.platform}},
        client_context(env));
    if (!data) return std::unexpected(data.error());
    // The answer is a JSON string holding the record's text, written once and sent as is.
    return brindlemar::raw_json(write_subscription_answer(*data));
  });

  table.blocking("cabinet_request", [](const AppEnv& env, const Args& args) -> Answer {
    CabinetArgs request{args.text("url"), args.optional_text("method"), args.optional_text("token"),
                        args.optional_text("body")};
    auto answer = cabinet_request(request, client_context(env));
    if (!answer) return std::unexpected(answer.error());
    // {"status":...,"body":...} in this order, not sorted.
    return brindlemar::raw_json_ordered(answer->to_json());
  });

  table.task("check_connection", [](const AppEnv& env, const Args& args) {
    return check_connection_command(env.runtime, args.text("httpPort"));
  });
}

}  // namespace brindlemar_lib::network
