// The subscription services the root runs for its whole life, started together.

import type { RoutingDeps } from "../routing/apply";
import { watchProviderRouting } from "../routing/apply";
import { watchActivePings } from "./active";
import type { SubscriptionListDeps } from "./list";
import { refreshSubscription } from "./list";
import { startSubscriptionMirror, type MirrorDeps } from "./mirror";
import { startScheduledRefresh } from "./schedule";

export type SubscriptionServicesDeps = SubscriptionListDeps & MirrorDeps & RoutingDeps;

/**
 * The store mirror, the pings of the active subscription, its scheduled refresh and its routing
 * profile; answers the function that stops them all.
 */
export function startSubscriptionServices(deps: SubscriptionServicesDeps): () => void {
  const stops = [
    startSubscriptionMirror(deps),
    watchActivePings(deps.app, deps.pingAllNodes),
    startScheduledRefresh(deps.app, deps.clock, (id) => void refreshSubscription(deps, id)),
    watchProviderRouting(deps),
  ];
  return () => {
    for (const stop of stops.reverse()) stop();
  };
}
