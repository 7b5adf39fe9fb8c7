/*
 * Checks the path a command takes from raw JSON arguments to its answer. The argument tests feed
 * texts to read_args with the specs from find_command_spec, no body involved, and compare exact
 * rejection texts or the values read. The dispatch tests fill a CommandTable, move it into a
 * CommandRegistry with a copy of the fixture's environment, and call dispatch_command with a
 * Recorder's responder. The Recorder shows whether, when and how often an answer came, which
 * separates sync commands, answered before dispatch returns, from task commands, answered later on
 * the runtime.
 */
#include "registry/registry.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "registry/builtin_commands.h"
#include "registry/runtime.h"

namespace brindlemar_lib {
namespace {

using brindlemar::parse_json_strict;

// Throws on text that does not parse, so a broken fixture ends its test and cannot pass for a
// rejected argument.
Json parse(const std::string& text) {
  auto v = parse_json_strict(text);
  if (!v) throw std::runtime_error(v.error());
  return *v;
}

std::string bad(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Command and key stand in both the prefix and the reason: missing("host", "tcp_ping") ends in
// "command tcp_ping missing required key host".
std::string missing(const std::string& key, const std::string& command) {
  return bad(key, command, "command " + command + " missing required key " + key);
}

// A complete, accepted argument object. Each case derived from it changes one key, so a rejection
// can only come from that key.
constexpr const char* kXrayOk =
    R"({"node":{},"opts":{},"socksPort":10808,"httpPort":10809,"listenAddr":"127.0.0.1",)"
    R"("apiPort":10085,"tunnel":false})";

// Takes the new value as raw JSON text, parsed before it is stored: 10808.0 stays a floating point
// number and a quoted "10808" becomes a string. An empty value erases the key, which is not the
// same as null.
std::string xray_with(const std::string& key, const std::string& value) {
  Json j = parse(kXrayOk);
  if (value.empty()) {
    j.erase(key);
  } else {
    j[key] = parse(value);
  }
  return j.dump();
}

// Each case is read with its command's own specs, so the outcome depends on the declared kind:
// httpPort is a port for build_xray_config but a text for set_system_proxy. Upper limits are tried
// on both sides: 65535 passes as a port and 65536 fails, 4294967295 passes as maxStreams and
// 4294967296 fails.
TEST(ArgumentKinds, RawArgumentTextsAgainstTheCommandTable) {
  struct Case {
    std::string command;
    std::string args;
    std::optional<std::string> error;  // none: accepted
  };
  const std::string port_reason = "an integer from 0 to 65535";
  const Case cases[] = {
      {"build_xray_config", kXrayOk, std::nullopt},
      {"build_xray_config", xray_with("socksPort", R"("10808")"),
       bad("socksPort", "build_xray_config",
           R"(invalid type: string "10808", expected )" + port_reason)},
      {"build_xray_config", xray_with("socksPort", "10808.0"),
       bad("socksPort", "build_xray_config",
           "invalid type: floating point `10808.0`, expected " + port_reason)},
      {"build_xray_config", xray_with("httpPort", "443.0"),
       bad("httpPort", "build_xray_config",
           "invalid type: floating point `443.0`, expected " + port_reason)},
      {"build_xray_config", xray_with("apiPort", "65536"),
       bad("apiPort", "build_xray_config",
           "invalid value: integer `65536`, expected " + port_reason)},
      {"build_xray_config", xray_with("apiPort", "-1"),
       bad("apiPort", "build_xray_config", "invalid value: integer `-1`, expected " + port_reason)},
      {"build_xray_config", xray_with("apiPort", "65535"), std::nullopt},
      {"build_xray_config", xray_with("socksPort", "0"), std::nullopt},
      {"build_xray_config", xray_with("socksPort", "null"),
       bad("socksPort", "build_xray_config", "invalid type: null, expected " + port_reason)},
      {"build_xray_config", xray_with("tunnel", ""), missing("tunnel", "build_xray_config")},
      {"build_xray_config", xray_with("tunnel", "1"),
       bad("tunnel", "build_xray_config", "invalid type: integer `1`, expected a boolean")},
      // Any JSON takes null over whole, but a missing key is still missing.
      {"build_xray_config", xray_with("node", "null"), std::nullopt},
      {"build_xray_config", xray_with("node", ""), missing("node", "build_xray_config")},
      // Missing keys are reported in read order; later arguments are not looked at.
      {"build_xray_config", "{}", missing("node", "build_xray_config")},
      {"build_xray_config", R"({"node":1,"opts":2})", missing("socksPort", "build_xray_config")},
      {"build_xray_config", R"({"node":1,"opts":2,"socksPort":"x"})",
       bad("socksPort", "build_xray_config",
           R"(invalid type: string "x", expected )" + port_reason)},
      {"build_xray_config", "[]", missing("node", "build_xray_config")},
      // The same key is a text elsewhere.
      {"set_system_proxy", R"({"socksPort":10808,"httpPort":"10809"})",
       bad("socksPort", "set_system_proxy", "invalid type: integer `10808`, expected a string")},
      {"set_system_proxy", R"({"socksPort":"10808","httpPort":"10809"})", std::nullopt},
      {"check_connection", R"({"httpPort":10809})",
       bad("httpPort", "check_connection", "invalid type: integer `10809`, expected a string")},
      {"tcp_ping", R"({"host":null,"port":443})",
       bad("host", "tcp_ping", "invalid type: null, expected a string")},
      {"tcp_ping", R"({"host":"a","port":"443"})",
       bad("port", "tcp_ping", R"(invalid type: string "443", expected )" + port_reason)},
      {"tcp_ping", R"({"port":443})", missing("host", "tcp_ping")},
      // Optional texts and booleans: null is absent; another kind is rejected.
      {"cabinet_request", R"({"url":"u","token":null,"method":null})", std::nullopt},
      {"cabinet_request", R"({"url":"u","method":7})",
       bad("method", "cabinet_request", "invalid type: integer `7`, expected a string")},
      {"fetch_subscription_native", R"({"url":"u","sendHwid":null})", std::nullopt},
      {"fetch_subscription_native", R"({"url":"u","sendHwid":"yes"})",
       bad("sendHwid", "fetch_subscription_native",
           R"(invalid type: string "yes", expected a boolean)")},
      // Counts.
      {"start_korvantide",
       R"({"server":"s","token":"t","serverName":"","cc":"bbr","maxStreams":4294967295,"listen":"l"})",
       std::nullopt},
      {"start_korvantide",
       R"({"server":"s","token":"t","serverName":"","cc":"bbr","maxStreams":4294967296,"listen":"l"})",
       bad("maxStreams", "start_korvantide",
           "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295")},
      {"start_korvantide",
       R"({"server":"s","token":"t","serverName":"","cc":"bbr","maxStreams":1,"brutalBps":-5,"listen":"l"})",
       bad("brutalBps", "start_korvantide",
           "invalid value: integer `-5`, expected an integer from 0 to 18446744073709551615")},
      {"start_korvantide",
       R"({"server":"s","token":"t","serverName":"","cc":"bbr","maxStreams":1,"brutalBps":1.5,"listen":"l"})",
       bad("brutalBps", "start_korvantide",
           "invalid type: floating point `1.5`, expected an integer from 0 to "
           "18446744073709551615")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const CommandSpec* spec = find_command_spec(c.command);
    ASSERT_NE(spec, nullptr);
    auto args = read_args(c.command, parse(c.args), spec->args);
    if (c.error) {
      ASSERT_FALSE(args.has_value());
      EXPECT_EQ(args.error(), *c.error);
    } else {
      EXPECT_TRUE(args.has_value()) << args.error();
    }
  }
}

TEST(ArgumentKinds, AcceptedValuesReachTheBody) {
  auto korvan =
      read_args("start_korvantide",
                parse(R"({"server":"s","token":"t","serverName":"n","cc":"c","maxStreams":7,)"
                      R"("brutalBps":18446744073709551615,"listen":"l"})"),
                find_command_spec("start_korvantide")->args);
  ASSERT_TRUE(korvan);
  EXPECT_EQ(korvan->count32("maxStreams"), 7u);
  // This is the largest 64-bit count; a pass through double would round it up to 2 to the power
  // 64, so equality shows that it stayed an integer.
  EXPECT_EQ(korvan->optional_count64("brutalBps"), 18446744073709551615ull);
  EXPECT_EQ(korvan->text("serverName"), "n");

  auto cabinet = read_args("cabinet_request", parse(R"({"url":"u","token":null,"body":"b"})"),
                           find_command_spec("cabinet_request")->args);
  ASSERT_TRUE(cabinet);
  EXPECT_EQ(cabinet->optional_text("token"), std::nullopt);
  EXPECT_EQ(cabinet->optional_text("method"), std::nullopt);
  EXPECT_EQ(cabinet->optional_text("body"), "b");

  auto xray = read_args("build_xray_config", parse(xray_with("node", R"({"rawLink":"x"})")),
                        find_command_spec("build_xray_config")->args);
  ASSERT_TRUE(xray);
  EXPECT_EQ(xray->json("node"), parse(R"({"rawLink":"x"})"));
  EXPECT_EQ(xray->port("socksPort"), 10808);
  EXPECT_FALSE(xray->boolean("tunnel"));
  // Reading with another kind than the table's is a programming error, not a user-facing one.
  EXPECT_THROW(xray->text("socksPort"), std::logic_error);
}

TEST(CommandTable, ThirtyCommandsTenOfThemSynchronous) {
  std::set<std::string> sync, task;
  for (const auto& spec : command_specs()) {
    (spec.mode == Mode::sync ? sync : task).insert(std::string(spec.name));
  }
  EXPECT_EQ(sync, (std::set<std::string>{"greet", "notify", "update_tray", "get_platform",
                                         "build_xray_config", "list_installed_apps", "store_set",
                                         "store_get", "get_device_hwid", "tun_status"}));
  // Sets drop repeats, so a sum of 30 also shows that no name occurs twice within a mode; with ten
  // sync names, twenty are tasks.
  EXPECT_EQ(sync.size() + task.size(), 30u);
  CommandTable table;
  // tcp_ping is listed as a task and no_such is not listed at all, so the two registrations are
  // refused for different reasons.
  EXPECT_THROW(table.sync("tcp_ping", [](const AppEnv&, const Args&) -> Answer { return Json(); }),
               std::logic_error);
  EXPECT_THROW(table.sync("no_such", [](const AppEnv&, const Args&) -> Answer { return Json(); }),
               std::logic_error);
}

// Collects the answers of one call.
struct Recorder {
  // The promise and the counter are shared with the responder's callback, which may run on another
  // thread. The promise must be declared before future, which is initialised from it.
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::shared_future<Answer> future = promise->get_future().share();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  Responder responder() const {
    // Captures the shared pointers and not this, so a late answer needs no living Recorder. Only
    // the first call sets the promise, since a second set_value would throw; the counter still
    // records further calls.
    return Responder([p = promise, c = calls](Answer a) {
      if (c->fetch_add(1) == 0) p->set_value(std::move(a));
    });
  }
  bool ready() const {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  Answer wait() const {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // With one worker, a single blocking handler holds up whatever is queued on the io_context
    // after it; two other threads serve blocking bodies.
    env_.runtime = std::make_shared<Runtime>(1, 2);
    env_.notify = [this](const std::string& title, const std::string& body) {
      notified_ = title + "|" + body;
    };
  }
  // Joins the runtime's threads before the fixture's members go; after a test that has already
  // stopped it, this does nothing.
  void TearDown() override { env_.runtime->stop(); }
  // The registry gets a copy of env_, so a test must change env_ before it calls this.
  CommandRegistry builtins() const {
    CommandTable table;
    register_builtin_commands(table);
    return CommandRegistry(env_, std::move(table));
  }
  AppEnv env_;
  std::string notified_;
};

TEST_F(Dispatch, SynchronousBuiltinsAnswerBeforeDispatchReturns) {
  const CommandRegistry registry = builtins();
  struct Case {
    std::string command, args;
    Answer answer;
  };
  const Case cases[] = {
      {"greet", R"({"name":"Ann"})", Json("Hello, Ann! Greetings from BRINDLEMAR.")},
      {"get_platform", "{}", Json("linux")},
      {"notify", R"({"title":"T","body":"B"})", Json(nullptr)},
      {"notify", R"({"title":"T"})", std::unexpected(missing("body", "notify"))},
      {"greet", R"({"name":null})",
       std::unexpected(bad("name", "greet", "invalid type: null, expected a string"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    Recorder r;
    EXPECT_TRUE(dispatch_command(registry, c.command, parse(c.args), r.responder()));
    // No wait here: the answer, a rejection included, must be there as soon as dispatch returns.
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(r.future.get(), c.answer);
    EXPECT_EQ(*r.calls, 1);
  }
  // Set by the accepted notify call; the one without a body text was rejected before the notifier
  // could run.
  EXPECT_EQ(notified_, "T|B");
}

TEST_F(Dispatch, NotifyAnswersNullWhenTheSystemRefuses) {
  // Replaced before builtins() copies env_. The exception must not reach the caller: the answer is
  // the same null as for a notification that was shown.
  env_.notify = [](const std::string&, const std::string&) {
    throw std::runtime_error("no server");
  };
  const CommandRegistry registry = builtins();
  Recorder r;
  dispatch_command(registry, "notify", parse(R"({"title":"T","body":"B"})"), r.responder());
  EXPECT_EQ(r.wait(), Answer(Json(nullptr)));
}

TEST_F(Dispatch, UnknownNamesAreNotHandledAndNotAnswered) {
  CommandTable table;
  // The near misses below show that names are matched whole, with case and spaces kept.
  table.sync("greet", [](const AppEnv&, const Args&) -> Answer { return Json("hi"); });
  CommandRegistry registry(env_, std::move(table));
  // tcp_ping is in the table but has no body here: a module that has not landed.
  for (const char* name :
       {"Greet", "greet ", " greet", "gree", "", "tcp_ping", "plugin:vpn|write_widget"}) {
    SCOPED_TRACE(name);
    Recorder r;
    {
      // The inner scope ends the responder's last copy: the count is still 0 inside it, and the
      // fallback answer comes when the shared state is destroyed at the closing brace.
      Responder respond = r.responder();
      EXPECT_FALSE(dispatch_command(registry, name, Json::object(), respond));
      EXPECT_EQ(*r.calls, 0);
    }
    // Dropped unanswered, the responder still answers once.
    EXPECT_EQ(r.wait(),
              Answer(std::unexpected(std::string("the command ended without an answer"))));
  }
  EXPECT_EQ(command_not_found("greet "), "Command greet  not found");
}

TEST_F(Dispatch, TaskCommandsAnswerOnceFromTheirTaskAlsoOnRejection) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  CommandTable table;
  table.blocking("tcp_ping", [opened](const AppEnv&, const Args& args) -> Answer {
    // Holds a blocking thread until gate opens, so this call stays unanswered while the others
    // finish.
    opened.wait();
    return Json(args.port("port"));
  });
  table.task("stop_xray", [](const AppEnv&, const Args&) -> asio::awaitable<Answer> {
    throw std::runtime_error("body failed");
    // Never reached, but it makes the lambda a coroutine, so the exception surfaces when the task
    // runs and not when the body is called.
    co_return Json();
  });
  CommandRegistry registry(env_, std::move(table));

  // Hold the only worker so that nothing of a task can run before dispatch returns.
  std::promise<void> worker_gate;
  asio::post(env_.runtime->io(), [f = worker_gate.get_future().share()] { f.wait(); });

  Recorder ok, rejected, thrown;
  EXPECT_TRUE(
      dispatch_command(registry, "tcp_ping", parse(R"({"host":"h","port":443})"), ok.responder()));
  EXPECT_TRUE(
      dispatch_command(registry, "tcp_ping", parse(R"({"host":"h"})"), rejected.responder()));
  EXPECT_TRUE(dispatch_command(registry, "stop_xray", Json::object(), thrown.responder()));
  // Even the rejected call has no answer yet: a task command's argument errors are also delivered
  // from the worker.
  EXPECT_FALSE(ok.ready());
  EXPECT_FALSE(rejected.ready());
  EXPECT_FALSE(thrown.ready());
  worker_gate.set_value();

  // These two answers arrive while the first tcp_ping still waits in its body, which shows that a
  // blocking body does not hold up the worker.
  EXPECT_EQ(rejected.wait(), Answer(std::unexpected(missing("port", "tcp_ping"))));
  EXPECT_EQ(thrown.wait(), Answer(std::unexpected(std::string("body failed"))));
  EXPECT_FALSE(ok.ready());  // still blocked in its body on the blocking pool
  gate.set_value();
  EXPECT_EQ(ok.wait(), Answer(Json(443)));
  // Joins the threads before the counts are read, so no second answer can arrive after the checks.
  env_.runtime->stop();
  EXPECT_EQ(*ok.calls, 1);
  EXPECT_EQ(*rejected.calls, 1);
  EXPECT_EQ(*thrown.calls, 1);
}

TEST_F(Dispatch, SyncBodyThatThrowsIsAnsweredWithItsText) {
  CommandTable table;
  table.sync("get_platform",
             [](const AppEnv&, const Args&) -> Answer { throw std::runtime_error("broken"); });
  CommandRegistry registry(env_, std::move(table));
  Recorder r;
  // The body's exception becomes the error answer inside dispatch, so it neither escapes to the
  // caller nor delays the answer.
  EXPECT_TRUE(dispatch_command(registry, "get_platform", Json::object(), r.responder()));
  ASSERT_TRUE(r.ready());
  EXPECT_EQ(r.future.get(), Answer(std::unexpected(std::string("broken"))));
}

}  // namespace
}  // namespace brindlemar_lib
