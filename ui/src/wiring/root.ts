// Everything the root starts when it mounts and stops when it goes: the services, the deep links,
// the server choice, the platform and its update schedule, the page's look and the fallbacks of
// the current screen. The root component only renders.

import type { ConsentQueue } from "../deeplink/consent";
import { startDeepLinks, type DeepLinkActions } from "../deeplink/wiring";
import { readDeviceInfo } from "../device/deviceInfo";
import { readAutostart } from "../device/startAtLogin";
import { resolvePlatform } from "../lib/platform";
import { hasAccount } from "../portal/endpoints";
import { watchServerChoice } from "../servers/watch";
import { activeSubscription, patch, setScreen, type AppModel } from "../state/app";
import { follow } from "../state/follow";
import { checkForUpdate, startUpdateSchedule } from "../updates/updates";
import { afterNextPaint, followPageLook, followWindowWidth } from "./page";
import type { AppServices } from "./services";

export interface RootWiring {
  app: AppModel;
  services: AppServices;
  deepLinks: DeepLinkActions;
  consent: ConsentQueue;
}

/** The platform from the page address or the shell; an answer after the stop is dropped. */
function askPlatform(app: AppModel): () => void {
  let live = true;
  void resolvePlatform().then((platform) => live && patch(app, { platform }));
  return () => {
    live = false;
  };
}

/** The account screen falls back to the dashboard once its portal is gone; the story viewer
 *  closes when its index names no story of the active subscription. */
export function followScreenFallbacks(app: AppModel): () => void {
  const state = () => app.state.get();
  const stopAccount = follow(
    app,
    () => [state().screen, hasAccount(activeSubscription(state()))],
    (screen, withAccount) => {
      if (screen === "cabinet" && !withAccount) setScreen(app, "dashboard");
    },
  );
  const stopStories = follow(
    app,
    () => [state().storyIndex, activeSubscription(state())?.stories],
    (index, stories) => {
      if (index !== null && !stories?.[index]) patch(app, { storyIndex: null });
    },
  );
  return () => {
    stopStories();
    stopAccount();
  };
}

/** Starts the root's wiring; answers the stop, which undoes it in reverse order. */
export function startRoot({ app, services, deepLinks, consent }: RootWiring): () => void {
  // Every stored key is read before anything is written back.
  app.settings.completeRead();
  const stops = [
    // The controller's listeners and start-up actions, the live status, the subscription mirror and
    // schedule, and the account session.
    services.start(),
    startDeepLinks(app, deepLinks, consent),
    // The server choice follows the active subscription; its latency runs feed the widget too.
    watchServerChoice(app, services.latency),
    followWindowWidth(app),
    app.platformKnown ? () => undefined : askPlatform(app),
    // The update checks run only where the shell can install an update (Windows, macOS).
    follow(app, () => [app.state.get().platform], (platform) =>
      startUpdateSchedule(platform, () => void checkForUpdate(app)),
    ),
    followPageLook(app),
    followScreenFallbacks(app),
    // Only the settings screen shows the device identity, the version and the start-at-login
    // state: asked once the first screen is on the page, so their answers re-render nothing before.
    afterNextPaint(() => {
      void readDeviceInfo(app);
      void readAutostart(app);
    }),
  ];
  return () => {
    for (const stop of stops.reverse()) stop();
  };
}
