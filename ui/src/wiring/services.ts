// The one place where the interface's modules meet: the connection controller gets the real
// configuration builders, the subscription fetch and list, and the server list's latency runs; the
// screens and the account session get the actions that call them, over one set of list
// dependencies, so every latency run feeds the widget.

import { buildConnectOptions, providerGeoUrls } from "../config/connectOptions";
import { buildMobileTunConfig } from "../config/mobileSingbox";
import { buildMobileXrayConfig, needsXrayCore, type MobileXrayOptions } from "../config/mobileXray";
import { buildDesktopTunConfig, buildHysteriaProxyConfig, buildKorvantideChainConfig, korvantideArgs } from "../config/singbox";
import { createController, type Controller } from "../connection/controller";
import type { ControllerDeps } from "../connection/deps";
import { pageDeps } from "../connection/pageDeps";
import { makeTranslate } from "../i18n/strings";
import { invoke } from "../lib/bridge";
import { systemClock } from "../lib/clock";
import { openExternal } from "../lib/opener";
import type { NodeRecord } from "../model/node";
import { createAccountSession, type AccountSession } from "../portal/account";
import { showToast } from "../lib/toast";
import { extractShareLinks } from "../model/shareLinks";
import { fetchSubscription } from "../model/subscriptionParse";
import { parseRoutingProfile } from "../routing/profile";
import type { ScreenActions } from "../screens/actions";
import { pasteFromClipboard } from "../screens/clipboard";
import { currentNodeOf, pickBestNode } from "../servers/choice";
import { splitFlag } from "../servers/display";
import { latencyDeps, pingAllNodes, pingOneNode, type LatencyDeps } from "../servers/latency";
import { activeSubscription, patch, type AppModel } from "../state/app";
import { createLiveStatus } from "../status/liveStatus";
import { pageStatusDeps } from "../status/pageView";
import { copyText, pageClipboard } from "../subscriptions/copy";
import {
  addSubscription,
  askDeleteSubscription,
  cancelDeleteSubscription,
  cancelRenameSubscription,
  commitRenameSubscription,
  confirmDeleteSubscription,
  openRenameSubscription,
  refreshSubscription,
  setRenameText,
  switchSubscription,
  type SubscriptionListDeps,
} from "../subscriptions/list";
import { documentVisibility } from "../subscriptions/mirror";
import { startSubscriptionServices } from "../subscriptions/services";

export interface AppServices {
  controller: Controller;
  actions: ScreenActions;
  /** The latency runs' dependencies: each pass ends in the widget feed. */
  latency: LatencyDeps;
  account: AccountSession;
  /** Starts the event listeners, the subscription services, the live status and the account
   *  session; answers the stop. */
  start(): () => void;
}

/** Pasted share links are read in the interface; anything else is a subscription address. */
export function isPastedLinks(text: string): boolean {
  return extractShareLinks(text.trim()).length > 0;
}

/** A connection, a start or a blocked (kill-switch) state that only a disconnect can end. */
function needsStop(status: string): boolean {
  return status !== "disconnected";
}

export function createAppServices(app: AppModel): AppServices {
  const live = createLiveStatus({ app, ...pageStatusDeps(), currentNode: currentNodeOf, splitFlag });
  const latency = latencyDeps(app, { onPassDone: (nodes) => live.updateWidgetNodes(undefined, nodes) });
  const ping = (nodes?: readonly NodeRecord[]) => pingAllNodes(app, nodes, latency);
  const fetch = (text: string, sendHwid: boolean, userAgent: string) => fetchSubscription(text, sendHwid, userAgent, invoke);

  const listDeps: SubscriptionListDeps = {
    app,
    fetchSubscription: fetch,
    isPastedLinks,
    pingAllNodes: (nodes) => void ping(nodes),
    clearSelectedNode: () => patch(app, { selectedNodeId: null }),
    clock: systemClock,
  };

  const deps: ControllerDeps = {
    app,
    ...pageDeps(),
    buildConnectOptions: () => ({ ...buildConnectOptions(app.storage) }),
    providerGeoUrls: () => providerGeoUrls(activeSubscription(app.state.get()), parseRoutingProfile),
    buildHysteriaProxyConfig,
    buildKorvantideChainConfig,
    korvantideArgs,
    buildDesktopTunConfig: (request) => buildDesktopTunConfig(request),
    fetchSubscription: fetch,
    refreshSubscription: (id) => refreshSubscription(listDeps, id),
    pickBestNode,
    pingAllNodes: (nodes) => ping(nodes),
    pingOneNode: (id) => pingOneNode(app, id, latency),
    updateWidgetNodes: (node, nodes) => live.updateWidgetNodes(node, nodes),
    needsXrayCore,
    buildMobileXrayConfig: (node, socksPort, httpPort, listen, apiPort, options) =>
      buildMobileXrayConfig(node, socksPort, httpPort, listen, apiPort, options as MobileXrayOptions),
    buildMobileTunConfig,
  };
  const controller = createController(deps);
  const language = () => app.settings.get().language;
  const account = createAccountSession({
    app,
    invoke,
    openUrl: openExternal,
    refreshSubscription: (id) => refreshSubscription(listDeps, id),
  });

  const actions: ScreenActions = {
    addSubscription: (text, activate) => void addSubscription(listDeps, text, activate),
    refreshSubscription: (id) => void refreshSubscription(listDeps, id),
    pingAllNodes: (nodes) => void ping(nodes),
    toggleConnection: () => void controller.toggleConnection(),
    startConnection: (node) => void controller.startConnection(node),
    selectNode: (node) => void controller.selectNode(node),
    switchSubscription: (id) =>
      switchSubscription(
        {
          ...listDeps,
          stopConnection: () => controller.stopConnection(),
          clearServerSearch: () => patch(app, { serverSearch: "" }),
        },
        id,
      ),
    copyText: (text) => void copyText({ invoke, webClipboard: pageClipboard(), language: language() }, text),
    pasteFromClipboard: () =>
      void pasteFromClipboard({
        invoke,
        webClipboard: typeof navigator !== "undefined" ? navigator.clipboard : undefined,
        setText: (importText) => patch(app, { importText }),
        empty: () => showToast(makeTranslate(language())("clipboardEmpty"), "error", 2500),
      }),
    openLink: (url) => void openExternal(url),
    askDelete: (id) => askDeleteSubscription(app, id),
    confirmDelete: () => void confirmDelete(app, controller, listDeps),
    cancelDelete: () => cancelDeleteSubscription(app),
    openRename: (sub) => openRenameSubscription(app, sub),
    setRenameText: (text) => setRenameText(app, text),
    commitRename: () => commitRenameSubscription(app),
    cancelRename: () => cancelRenameSubscription(app),
    setImportText: (importText) => patch(app, { importText }),
    figures: live.stats,
    latency,
  };

  const start = () => {
    const stops = [
      controller.attach(),
      live.attach(controller),
      startSubscriptionServices({
        ...listDeps,
        invoke,
        onVisible: documentVisibility,
        watchExtra: () => app.state.get().selectedNodeId,
        startConnection: () => controller.startConnection(),
      }),
      account.start(),
    ];
    return () => {
      for (const stop of stops.reverse()) stop();
    };
  };

  return { controller, actions, latency, account, start };
}

/**
 * Deleting the last subscription leads to the welcome screen, which has no way to disconnect; so a
 * connection that is up, starting or blocked by the kill switch is ended first.
 */
export async function confirmDelete(
  app: AppModel,
  controller: Pick<Controller, "stopConnection">,
  deps: Pick<SubscriptionListDeps, "app" | "clearSelectedNode">,
): Promise<void> {
  const { subscriptions, deleteTargetId, status } = app.state.get();
  const last = subscriptions.length === 1 && subscriptions[0].id === deleteTargetId;
  if (last && needsStop(status)) await controller.stopConnection();
  confirmDeleteSubscription(deps);
}
