// The connection controller: the only writer of the connection status. The back end offers single
// steps; this module decides their order, what counts as success and what the user is told.
//
// Every operation that starts or ends a connection raises the generation. A flow keeps the value it
// set, writes state only while that value is current, and sends its process and proxy commands
// through the generation-tagged queue, so a newer connect, a cancel or a disconnect always wins and
// nothing an older flow had in flight can outlive the clean-up that superseded it.

import type { NodeRecord } from "../model/node";
import {
  activeSubscription,
  patch,
  type AppState,
  type ConnectionStatus,
  type CurrentConnection,
} from "../state/app";
import { firstNodeToSelect, nodesOf } from "../servers/choice";
import type { ControllerDeps } from "./deps";
import {
  API_PORT,
  failureText,
  HTTP_PORT,
  KORVANTIDE_PORT,
  LOOPBACK,
  nodeKey,
  SOCKS_PORT,
  type FlowContext,
} from "./flow";
import { createLossHandler } from "./loss";
import { checkTunnelOnVisible, isMobilePlatform, mobileFlow, stopMobile } from "./mobile";
import { createCommandQueue, runCleanUp, Superseded, type CommandQueue } from "./queue";
import { LOCAL_PORTS_NOTICE_MS, setSystemProxy } from "./systemProxy";
import { NOTICES, noticeText, type Notice } from "./texts";
import { loadInstalledApps, startWatchdog, tunFlow, type TunHolder } from "./tun";

export interface Controller {
  readonly queue: CommandQueue;
  generation(): number;
  startConnection(node?: NodeRecord): Promise<void>;
  startEngine(node: NodeRecord, listen: string, generation: number): Promise<void>;
  stopAll(): Promise<void>;
  stopConnection(): Promise<void>;
  cancelConnection(): Promise<void>;
  toggleConnection(): Promise<void>;
  selectNode(node: NodeRecord | null): Promise<void>;
  /** The reaction to a lost core or TUN engine; quiet unless connected and not handling a loss. */
  connectionLost(): void;
  handleConnectionLost(): Promise<void>;
  /** The start-up actions; they run once per controller. */
  runStartupActions(): Promise<void>;
  /** Calls `listener` after every change of the status (tray texts, notifications, widget). */
  subscribeStatus(listener: (status: ConnectionStatus, previous: ConnectionStatus) => void): () => void;
  /**
   * Registers the event listeners and the state observers (start-up actions, first-node rule,
   * TUN watchdog, page visibility). Call once the settings have been read; returns the detach.
   */
  attach(): () => void;
}

const STOP_ALL = ["clear_system_proxy", "stop_tun", "stop_xray", "stop_korvantide"];

class GeoFailure extends Error {
  constructor() {
    super(NOTICES.geoFailed);
  }
}

export function createController(deps: ControllerDeps): Controller {
  const { app, clock } = deps;
  let generation = 0;
  const queue = createCommandQueue(deps.invoke, () => generation);
  let startupDone = false;

  const state = () => app.state.get();
  const settings = () => app.settings.get();
  const isCurrent = (g: number) => g === generation;
  const raiseGeneration = () => ++generation;

  const notify = (notice: Notice | string, kind: "info" | "error", durationMs?: number) =>
    deps.notices.show(noticeText(settings().language, notice), kind, durationMs);

  const write = (g: number, changes: Partial<AppState>): boolean => {
    if (!isCurrent(g)) return false;
    const entering = changes.status === "connected" && state().status !== "connected";
    patch(app, changes);
    const connection: CurrentConnection | null = state().currentConnection;
    if (entering && connection) {
      const key = nodeKey(connection.node);
      patch(app, { lastNodeKey: key });
      try {
        app.storage.setItem("last_node_key", key);
      } catch {
        // a refused storage write loses only the automatic choice's hint
      }
    }
    return true;
  };

  const activeNodes = () => nodesOf(activeSubscription(state()));
  const selectedNode = () => {
    const id = state().selectedNodeId;
    return id === null ? undefined : activeNodes().find((n) => n.id === id);
  };
  const automaticChoice = () => {
    const nodes = activeNodes();
    return nodes.length === 0 ? undefined : deps.pickBestNode(nodes, state().lastNodeKey);
  };
  const chosenNode = () => selectedNode() ?? automaticChoice();

  const ignore = async (cmd: string, g?: number) => {
    try {
      await queue.run(cmd, {}, g);
    } catch {
      // clean-up failures are ignored
    }
  };

  const stopAll = () => runCleanUp(queue, STOP_ALL);

  const mobile = () => isMobilePlatform(state().platform);

  const fail = async (g: number, text: Notice | string, durationMs: number) => {
    if (mobile()) await stopMobile(ctx, false);
    else await stopAll();
    if (!write(g, { status: "error", connectedSince: null })) return;
    notify(text, "error", durationMs);
  };

  const startEngine = async (node: NodeRecord, listen: string, g: number) => {
    // A superseded start goes no further, not even with the steps that start nothing.
    const stillCurrent = (step: string) => {
      if (!isCurrent(g)) throw new Superseded(step);
    };
    const singbox = (doc: unknown) => queue.run("start_singbox", { configJson: JSON.stringify(doc) }, g);
    if (node.type === "korvantide") {
      const listenText = `${LOOPBACK}:${KORVANTIDE_PORT}`;
      await queue.run("start_korvantide", { ...deps.korvantideArgs(node, listenText) }, g);
      await singbox(deps.buildKorvantideChainConfig(KORVANTIDE_PORT, SOCKS_PORT, HTTP_PORT, listen));
      write(g, { engineKind: "singbox" });
      return;
    }
    await ignore("stop_korvantide", g);
    stillCurrent("stop_korvantide");
    if (node.type === "hysteria2") {
      await singbox(deps.buildHysteriaProxyConfig(node, SOCKS_PORT, HTTP_PORT, listen));
      write(g, { engineKind: "singbox" });
      return;
    }
    const geo = deps.providerGeoUrls();
    let assetDir: string | null = null;
    if (geo.geoip !== undefined || geo.geosite !== undefined) {
      try {
        assetDir = String(
          await deps.invoke("ensure_geo_assets", { geoipUrl: geo.geoip ?? null, geositeUrl: geo.geosite ?? null }),
        );
      } catch {
        stillCurrent("ensure_geo_assets");
        throw new GeoFailure();
      }
      stillCurrent("ensure_geo_assets");
    }
    const config = await deps.invoke("build_xray_config", {
      node,
      opts: deps.buildConnectOptions(),
      socksPort: SOCKS_PORT,
      httpPort: HTTP_PORT,
      listenAddr: listen,
      apiPort: API_PORT,
      tunnel: settings().tunnel_mode === "tun",
    });
    stillCurrent("build_xray_config");
    await queue.run("start_xray", { configJson: JSON.stringify(config), assetDir }, g);
    write(g, { engineKind: "xray" });
  };

  const ctx: FlowContext = {
    deps,
    queue,
    generation: () => generation,
    raiseGeneration,
    isCurrent,
    write,
    notify,
    fail,
    startEngine,
    stopAll,
    chosenNode,
  };
  const loss = createLossHandler(ctx);
  const tunHolder: TunHolder = { authFailed: false };

  // A stored node that lacks its full provider configuration is fetched again first.
  const needsOldProfileRefresh = (node: NodeRecord) =>
    node.outbound !== undefined && node.providerConfig === undefined && activeSubscription(state()) !== undefined;

  /** The node found again with its full configuration, merged into the subscription; else none. */
  const refreshOldProfile = async (node: NodeRecord): Promise<NodeRecord | undefined> => {
    const sub = activeSubscription(state());
    if (!sub) return undefined;
    try {
      const fields = await deps.fetchSubscription(sub.url, settings().send_hwid, "");
      const nodes = fields.nodes ?? [];
      const fresh = nodes.find((n) => n.id === node.id) ?? nodes.find((n) => n.name === node.name && n.address === node.address);
      if (fresh?.providerConfig !== undefined) {
        app.state.set((prev) => ({
          ...prev,
          subscriptions: prev.subscriptions.map((s) => (s.id === sub.id ? { ...s, ...fields } : s)),
        }));
        return fresh;
      }
    } catch {
      // reported like a node that is gone
    }
    return undefined;
  };

  const proxyFlow = async (g: number, node: NodeRecord) => {
    const listen = settings().allow_lan ? "0.0.0.0" : LOOPBACK;
    try {
      await startEngine(node, listen, g);
      if (!isCurrent(g)) return;
      try {
        await deps.invoke("check_connection", { httpPort: String(HTTP_PORT) });
      } catch {
        if (isCurrent(g)) await fail(g, NOTICES.checkFailed, 4500);
        return;
      }
      if (!isCurrent(g)) return;
      const proxy = await setSystemProxy(queue, g);
      const connected = write(g, {
        currentConnection: { node, listen, mode: "proxy" },
        status: "connected",
        connectedSince: clock.now(),
      });
      if (connected && proxy === "no system proxy") notify(NOTICES.localPorts, "info", LOCAL_PORTS_NOTICE_MS);
    } catch (reason) {
      if (isCurrent(g)) await fail(g, failureText(reason), 4000);
    }
  };

  // Connects that waited for an old-profile fetch. Such a connect gives way to any operation made
  // meanwhile: to one that raised the generation, and to a newer connect still fetching.
  let connectRequests = 0;

  const startConnection = async (given?: NodeRecord) => {
    let node = given ?? chosenNode();
    if (!node) {
      notify(NOTICES.connectFirst, "error");
      return;
    }
    if (needsOldProfileRefresh(node)) {
      const request = ++connectRequests;
      const before = generation;
      const fresh = await refreshOldProfile(node);
      const superseded = request !== connectRequests || before !== generation;
      if (!fresh) {
        if (!superseded) notify(NOTICES.oldProfile, "error", 5000);
        return;
      }
      if (superseded) return;
      node = fresh;
    }
    const g = raiseGeneration();
    patch(app, { status: "connecting", killSwitchBanner: false });
    deps.notices.hide();
    if (isMobilePlatform(state().platform)) await mobileFlow(ctx, g, node);
    else if (settings().tunnel_mode === "tun") await tunFlow(ctx, tunHolder, g, node);
    else await proxyFlow(g, node);
  };

  const stopConnection = async () => {
    const g = raiseGeneration();
    patch(app, { killSwitchBanner: false });
    if (mobile()) await stopMobile(ctx, true);
    else await stopAll();
    write(g, { status: "disconnected", connectedSince: null });
  };

  const cancelConnection = async () => {
    raiseGeneration();
    patch(app, { status: "disconnected", connectedSince: null, killSwitchBanner: false });
    if (mobile()) await stopMobile(ctx, false);
    else await stopAll();
  };

  const toggleConnection = async () => {
    if (state().subscriptions.length === 0) {
      notify(NOTICES.connectFirst, "error");
      return;
    }
    const status = state().status;
    if (status === "connecting") await cancelConnection();
    else if (status === "connected" || status === "error") await stopConnection();
    else await startConnection();
  };

  const selectNode = async (node: NodeRecord | null) => {
    patch(app, { selectedNodeId: node?.id ?? null });
    if (node) void deps.pingOneNode(node.id).catch(() => undefined);
    const status = state().status;
    if (status !== "connected" && status !== "connecting") return;
    const target = node ?? automaticChoice();
    await startConnection(target);
  };

  const runStartupActions = async () => {
    if (startupDone) return;
    startupDone = true;
    const s = settings();
    const sub = () => activeSubscription(state());
    const first = sub();
    if (s.update_on_open && first) {
      try {
        await deps.refreshSubscription(first.id);
      } catch {
        // the refresh reports its own failure
      }
    }
    const active = sub();
    if (s.ping_on_launch && active) void deps.pingAllNodes(active.nodes).catch(() => undefined);
    if (s.connect_on_launch && state().status === "disconnected") await startConnection();
  };

  // The first node becomes the selection when the subscription leaves no automatic choice.
  const applyFirstNodeRule = () => {
    const first = firstNodeToSelect(state());
    if (first) patch(app, { selectedNodeId: first.id });
  };

  const attach = () => {
    const cleanups: (() => void)[] = [];
    let live = true;
    const listenTo = (event: string, handler: () => void) => {
      void deps.listen(event, handler).then(
        (unlisten) => (live ? cleanups.push(unlisten) : unlisten()),
        () => undefined,
      );
    };
    listenTo("tray://toggle", () => void toggleConnection());
    listenTo("xray://exited", loss.connectionLost);
    listenTo("tun://auth-failed", () => {
      tunHolder.authFailed = true;
    });
    cleanups.push(deps.page.onVisible(() => mobile() && void checkTunnelOnVisible(ctx)));

    // The watchdog follows the mode the connection was made in, not the current setting.
    let stopWatchdog: (() => void) | null = null;
    let watchedConnection: unknown = null;
    let appsKey = "";
    const observe = () => {
      const s = state();
      applyFirstNodeRule();
      // Outside the store's notification, which is still running.
      if (!startupDone && s.subscriptions.length > 0) queueMicrotask(() => void runStartupActions());

      const tunUp = s.status === "connected" && s.currentConnection?.mode === "tun" && !mobile();
      if (!tunUp || watchedConnection !== s.currentConnection) {
        stopWatchdog?.();
        stopWatchdog = null;
      }
      if (tunUp && !stopWatchdog) {
        watchedConnection = s.currentConnection;
        stopWatchdog = startWatchdog(ctx, loss.connectionLost);
      }

      const tunMode = settings().tunnel_mode;
      const key = `${s.screen}|${tunMode}`;
      if (key !== appsKey) {
        appsKey = key;
        if (s.screen === "settings" && tunMode === "tun" && !mobile() && s.installedApps.length === 0) {
          void loadInstalledApps(ctx);
        }
      }
    };
    cleanups.push(app.state.subscribe(observe));
    cleanups.push(app.settings.subscribe(observe));
    observe();
    return () => {
      live = false;
      stopWatchdog?.();
      for (const cleanup of cleanups.splice(0)) cleanup();
    };
  };

  const subscribeStatus = (listener: (status: ConnectionStatus, previous: ConnectionStatus) => void) => {
    let previous = state().status;
    return app.state.subscribe(() => {
      const status = state().status;
      if (status === previous) return;
      const before = previous;
      previous = status;
      listener(status, before);
    });
  };

  return {
    queue,
    generation: () => generation,
    subscribeStatus,
    startConnection,
    startEngine,
    stopAll,
    stopConnection,
    cancelConnection,
    toggleConnection,
    selectNode,
    connectionLost: loss.connectionLost,
    handleConnectionLost: loss.handleConnectionLost,
    runStartupActions,
    attach,
  };
}
