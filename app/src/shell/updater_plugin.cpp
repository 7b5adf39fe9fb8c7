/*
 * Serves the page's update commands in two steps. A check stores the offer it finds under a number
 * and sends that number to the page; the install call passes it back, together with a channel for
 * progress events. The network and install work runs on the runtime's blocking pool, and the
 * handler and its pool jobs share one state object through a shared pointer, so a job keeps the
 * state alive.
 */
#include "shell/updater_plugin.h"

#include <brindlemar/json_read.h>

#include <asio/post.hpp>
#include <atomic>
#include <map>
#include <mutex>

#include "shell/channel.h"

namespace brindlemar_lib::shell {

namespace {

// `mutex` guards `offers` and `next_rid`, which pool threads and the plugin's caller both touch.
// Numbering starts at 1, so 0 never names an offer.
struct UpdaterState {
  UpdaterOptions options;
  std::shared_ptr<Runtime> runtime;
  std::mutex mutex;
  std::map<std::uint64_t, UpdateOffer> offers;
  std::uint64_t next_rid = 1;
  std::atomic<bool> installing = false;
};

Json offer_json(std::uint64_t rid, const UpdateOffer& offer) {
  return Json{{"rid", rid},
              {"currentVersion", offer.current_version},
              {"version", offer.version},
              {"date", offer.date ? Json(*offer.date) : Json(nullptr)},
              {"body", offer.body ? Json(*offer.body) : Json(nullptr)},
              {"rawJson", offer.raw}};
}

void check(const std::shared_ptr<UpdaterState>& state, Responder respond) {
  asio::post(state->runtime->blocking_pool(), [state, respond = std::move(respond)] {
    auto result = check_for_update(state->options);
    if (!result) {
      respond(std::unexpected(result.error()));
      return;
    }
    // Success without an offer means there is no update, which the page sees as null rather than
    // as an error.
    if (!*result) {
      respond(Json(nullptr));
      return;
    }
    std::lock_guard lock(state->mutex);
    const std::uint64_t rid = state->next_rid++;
    // The answer is built before the offer is moved into the map, since the move empties its
    // source.
    Json answer = offer_json(rid, **result);
    state->offers.emplace(rid, std::move(**result));
    respond(std::move(answer));
  });
}

void download_and_install_call(const std::shared_ptr<UpdaterState>& state, PluginCall call) {
  const Json& args = call.args;
  std::optional<UpdateOffer> offer;
  if (auto rid = read_arg(call.command, args, "rid", ArgKind::count64)) {
    std::lock_guard lock(state->mutex);
    if (auto it = state->offers.find(std::get<std::uint64_t>(*rid)); it != state->offers.end()) {
      // A copy is taken under the lock and the map keeps its own, so the same rid can be used
      // again after a failed install.
      offer = it->second;
    }
  }
  if (!offer) {
    call.respond(std::unexpected(std::string("the update resource is unknown")));
    return;
  }
  const Json* on_event = brindlemar::find_key(args, "onEvent");
  auto channel = on_event ? Channel::from_arg(*on_event, call.to_page) : std::nullopt;
  if (!channel) {
    call.respond(
        std::unexpected(brindlemar::invalid_args("onEvent", call.command, "expected a channel")));
    return;
  }
  // The exchange tests and claims the flag in one step, so of two simultaneous calls only one
  // proceeds. It comes after the argument checks, whose early returns would otherwise leave the
  // flag set.
  if (state->installing.exchange(true)) {
    call.respond(std::unexpected(std::string("an update is already being installed")));
    return;
  }
  asio::post(state->runtime->blocking_pool(), [state, offer = std::move(*offer), channel = *channel,
                                               respond = std::move(call.respond)] {
    auto done = download_and_install(state->options, offer,
                                     [&](const Json& event) { channel.send(event); });
    // The channel closes and the flag clears before the answer goes out, so a page that retries as
    // soon as it hears of a failure is not turned away by this run.
    channel.close();
    state->installing = false;
    if (done) {
      respond(Json(nullptr));
    } else {
      respond(std::unexpected(done.error()));
    }
  });
}

}  // namespace

PluginHandler make_updater_plugin(UpdaterOptions options, std::shared_ptr<Runtime> runtime) {
  auto state = std::make_shared<UpdaterState>();
  state->options = std::move(options);
  state->runtime = std::move(runtime);
  return [state](PluginCall call) {
    if (call.command == "check") {
      check(state, std::move(call.respond));
    } else if (call.command == "download_and_install") {
      download_and_install_call(state, std::move(call));
    } else {
      // False leaves an unknown command unanswered and its responder unused.
      return false;
    }
    return true;
  };
}

}  // namespace brindlemar_lib::shell
