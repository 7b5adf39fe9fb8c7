// Turning a routing profile into the stored routing settings, the deep-link import and reset, and
// the provider rule that applies the active subscription's own profile.

import { languageOf } from "../i18n/strings";
import { showToast } from "../lib/toast";
import type { SubscriptionRecord } from "../model/subscription";
import type { Settings } from "../settings/settings";
import { activeSubscription, type AppModel } from "../state/app";
import { DEFAULT_ROUTING, parseRoutingProfile, ruleCount, type RoutingProfile } from "./profile";

export interface RoutingDeps {
  app: AppModel;
  /** `startConnection` without a node: the selected node or the automatic choice, anew. */
  startConnection(): unknown;
}

type RoutingSettings = Pick<
  Settings,
  | "route_global_proxy"
  | "route_domain_strategy"
  | "route_order"
  | "route_direct_sites"
  | "route_direct_ip"
  | "route_proxy_sites"
  | "route_proxy_ip"
  | "route_block_sites"
  | "route_block_ip"
>;

/** The profile in the form of the routing settings: switches as booleans, lists one entry a line. */
export function routingSettings(profile: RoutingProfile): RoutingSettings {
  return {
    route_global_proxy: profile.globalProxy,
    route_domain_strategy: profile.domainStrategy as Settings["route_domain_strategy"],
    route_order: profile.routeOrder,
    route_direct_sites: profile.directSites.join("\n"),
    route_direct_ip: profile.directIp.join("\n"),
    route_proxy_sites: profile.proxySites.join("\n"),
    route_proxy_ip: profile.proxyIp.join("\n"),
    route_block_sites: profile.blockSites.join("\n"),
    route_block_ip: profile.blockIp.join("\n"),
  };
}

const TEXTS = {
  imported: (n: number) => [`Роутинг импортирован (${n} правил)`, `Routing imported (${n} rules)`],
  unreadable: () => ["Не удалось разобрать роутинг", "Couldn't parse routing"],
  cleared: () => ["Роутинг выключен (правила очищены)", "Routing disabled (rules cleared)"],
} as const;

function text(app: AppModel, pair: readonly string[]): string {
  return pair[languageOf(app.settings.get().language) === "ru" ? 0 : 1];
}

/**
 * Stores the profile as the routing settings, in local storage at once (the connect options read
 * it there) and in the settings state; a running or starting connection is started again.
 */
export function applyRouting(deps: RoutingDeps, profile: RoutingProfile, announce: boolean): void {
  const { app } = deps;
  const values = routingSettings(profile);
  for (const [key, value] of Object.entries(values)) {
    try {
      app.storage.setItem(key, typeof value === "boolean" ? (value ? "true" : "false") : value);
    } catch {
      // the settings state still holds the profile and is written back with its group
    }
  }
  app.settings.update(values);
  if (announce) showToast(text(app, TEXTS.imported(ruleCount(profile))), "info");
  const { status } = app.state.get();
  if (status === "connected" || status === "connecting") deps.startConnection();
}

/** A `routing/add` or `routing/onadd` payload: true when a profile was applied. */
export function importRoutingProfile(deps: RoutingDeps, payload: string): boolean {
  const profile = parseRoutingProfile(payload);
  if (!profile) {
    showToast(text(deps.app, TEXTS.unreadable()), "error");
    return false;
  }
  applyRouting(deps, profile, true);
  return true;
}

/** `routing/off`: the default profile; the provider rule's memory stays as it is. */
export function resetRouting(deps: RoutingDeps): void {
  applyRouting(deps, { ...DEFAULT_ROUTING }, false);
  showToast(text(deps.app, TEXTS.cleared()), "info");
}

export interface ProviderRoutingRule {
  /** Applies the subscription's profile unless that same pair was the last one applied. */
  run(active: SubscriptionRecord | undefined): void;
}

export function createProviderRoutingRule(deps: RoutingDeps): ProviderRoutingRule {
  let applied: { id: string; routing: string } | undefined;
  return {
    run(active) {
      const routing = active?.routing;
      if (!active || typeof routing !== "string" || routing === "") return;
      if (applied && applied.id === active.id && applied.routing === routing) return;
      const profile = parseRoutingProfile(routing);
      if (!profile) return;
      applied = { id: active.id, routing };
      applyRouting(deps, profile, false);
    },
  };
}

/** Runs the provider rule once now and whenever the active id or its routing text changes. */
export function watchProviderRouting(deps: RoutingDeps): () => void {
  const rule = createProviderRoutingRule(deps);
  let last: [string | null, unknown] | undefined;
  const check = () => {
    const state = deps.app.state.get();
    const active = activeSubscription(state);
    const next: [string | null, unknown] = [state.activeSubId, active?.routing];
    if (last && last[0] === next[0] && last[1] === next[1]) return;
    last = next;
    rule.run(active);
  };
  const unsubscribe = deps.app.state.subscribe(check);
  check();
  return unsubscribe;
}
