/*
 * Lets a page look for an update and install it, with the slow work of both commands done on the
 * blocking pool. A check puts the offer it finds into a resource table and answers with its
 * number; an installation looks that number up again, so the page needs a check's answer first.
 * One shared state carries the options, the table and the installation flag, and running jobs hold
 * a share of it, so it outlives the call that started them.
 */
#include "updater/updater_plugin.h"

#include <brindlemar/json_read.h>

#include <atomic>

#include "registry/blocking.h"
#include "registry/page_channel.h"
#include "registry/registry.h"

namespace brindlemar_lib::updater {

namespace {

struct UpdaterState {
  UpdaterOptions options;
  std::shared_ptr<Runtime> runtime;
  // The offers the page holds, until it closes them.
  std::shared_ptr<ResourceTable> offers;
  std::atomic<bool> installing = false;
};

// An offer without a date or body still gets both keys, with null as their value.
Json offer_json(std::uint64_t rid, const UpdateOffer& offer) {
  return Json{{"rid", rid},
              {"currentVersion", offer.current_version},
              {"version", offer.version},
              {"date", offer.date ? Json(*offer.date) : Json(nullptr)},
              {"body", offer.body ? Json(*offer.body) : Json(nullptr)},
              {"rawJson", offer.raw}};
}

void check(const std::shared_ptr<UpdaterState>& state, Responder respond) {
  spawn_blocking(*state->runtime, [state, respond = std::move(respond)] {
    auto result = check_for_update(state->options);
    if (!result) {
      respond(std::unexpected(result.error()));
      return;
    }
    // A check that succeeds without an offer answers null and stores no resource.
    if (!*result) {
      respond(Json(nullptr));
      return;
    }
    const std::uint64_t rid = state->offers->add(**result);
    respond(offer_json(rid, **result));
  });
}

void download_and_install_call(const std::shared_ptr<UpdaterState>& state, PluginCall call) {
  std::optional<UpdateOffer> offer;
  // A rid that cannot be read leaves the offer empty and ends in the same answer as a number the
  // table does not hold as an offer.
  if (auto rid = read_arg(call.command, call.args, "rid", ArgKind::count64)) {
    offer = state->offers->get<UpdateOffer>(std::get<std::uint64_t>(*rid));
  }
  if (!offer) {
    call.respond(std::unexpected(std::string("the update resource is unknown")));
    return;
  }
  auto on_event = read_arg(call.command, call.args, "onEvent", ArgKind::any_json);
  auto channel =
      on_event ? Channel::from_arg(std::get<Json>(*on_event), call.to_page) : std::nullopt;
  if (!channel) {
    call.respond(
        std::unexpected(brindlemar::invalid_args("onEvent", call.command, "expected a channel")));
    return;
  }
  // The exchange reads the old value and sets the flag in one step, so of two calls at once just
  // one goes on. It follows the argument checks because their early returns do not clear the flag.
  if (state->installing.exchange(true)) {
    call.respond(std::unexpected(std::string("an update is already being installed")));
    return;
  }
  spawn_blocking(*state->runtime, [state, offer = std::move(*offer), channel = *channel,
                                   respond = std::move(call.respond)] {
    auto done = download_and_install(state->options, offer,
                                     [&](const Json& event) { channel.send(event); });
    channel.close();
    // Cleared before the answer, so a page that reacts to the answer can install again at once.
    state->installing = false;
    if (done) {
      respond(Json(nullptr));
    } else {
      respond(std::unexpected(done.error()));
    }
  });
}

}  // namespace

PluginHandler make_updater_plugin(UpdaterOptions options, std::shared_ptr<Runtime> runtime,
                                  std::shared_ptr<ResourceTable> resources) {
  auto state = std::make_shared<UpdaterState>();
  state->options = std::move(options);
  state->runtime = std::move(runtime);
  state->offers = resources ? std::move(resources) : std::make_shared<ResourceTable>();
  return [state](PluginCall call) {
    if (call.command == "check") {
      check(state, std::move(call.respond));
    } else if (call.command == "download_and_install") {
      download_and_install_call(state, std::move(call));
    } else {
      // An unknown command leaves the responder unused and returns false.
      return false;
    }
    return true;
  };
}

}  // namespace brindlemar_lib::updater
