// The handler's surroundings in the running interface: the current state, the operations of the
// connection, subscription and routing modules, the bridge and the consent sheet.

import { invoke as bridgeInvoke, listen as bridgeListen } from "../lib/bridge";
import { systemClock } from "../lib/clock";
import type { NodeRecord } from "../model/node";
import { importRoutingProfile, resetRouting } from "../routing/apply";
import { activeSubscription, patch, type AppModel } from "../state/app";
import type { ConsentQueue } from "./consent";
import { handleDeepLink, type DeepLinkDeps } from "./handler";
import { registerDeepLinks, type DeepLinkSources } from "./registration";

/** What links may start; the root passes its own operations. */
export interface DeepLinkActions {
  startConnection(node?: NodeRecord): unknown;
  stopConnection(): unknown;
  toggleConnection(): unknown;
  addSubscription(text: string, activate: boolean): unknown;
  importRoutingProfile(payload: string): unknown;
  resetRouting(): unknown;
}

type InvokeFn = DeepLinkDeps["invoke"];

/** Shows the window and gives it the focus; a refusal leaves it as it is. */
export async function showMainWindow(invoke: InvokeFn): Promise<void> {
  for (const cmd of ["plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus"]) {
    await invoke(cmd, { label: "main" }).catch(() => undefined);
  }
}

export function deepLinkDeps(app: AppModel, actions: DeepLinkActions, consent: ConsentQueue, invoke: InvokeFn): DeepLinkDeps {
  const state = () => app.state.get();
  return {
    ...actions,
    status: () => state().status,
    platform: () => state().platform,
    activeNodes: () => activeSubscription(state())?.nodes ?? [],
    selectNode: (node) => patch(app, { selectedNodeId: node.id }),
    confirm: (request) => consent.ask(request),
    showWindow: () => showMainWindow(invoke),
    invoke,
  };
}

function pageSources(invoke: InvokeFn): DeepLinkSources {
  return {
    listen: (event, handler) => bridgeListen(event, handler),
    invoke,
    setTimeout: systemClock.setTimeout,
    clearTimeout: systemClock.clearTimeout,
  };
}

/**
 * Takes links from the shell until the returned teardown; each link reads the state as it is when
 * the link arrives.
 */
export function startDeepLinks(
  app: AppModel,
  actions: DeepLinkActions,
  consent: ConsentQueue,
  invoke: InvokeFn = (cmd, args) => bridgeInvoke(cmd, args),
): () => void {
  const deps = deepLinkDeps(app, actions, consent, invoke);
  return registerDeepLinks(pageSources(invoke), (url) => void handleDeepLink(deps, url));
}

interface ConnectionOps {
  startConnection(node?: NodeRecord): unknown;
  stopConnection(): unknown;
  toggleConnection(): unknown;
}

/**
 * The root's operations as links need them: the connection controller's, the list's add, and the
 * routing import and reset, whose reconnect goes through the same controller.
 */
export function rootDeepLinkActions(
  app: AppModel,
  connection: ConnectionOps,
  addSubscription: (text: string, activate: boolean) => unknown,
): DeepLinkActions {
  const routing = { app, startConnection: () => connection.startConnection() };
  return {
    startConnection: (node) => connection.startConnection(node),
    stopConnection: () => connection.stopConnection(),
    toggleConnection: () => connection.toggleConnection(),
    addSubscription,
    importRoutingProfile: (payload) => importRoutingProfile(routing, payload),
    resetRouting: () => resetRouting(routing),
  };
}
