// The widget feed: the home-screen widget's server fields and the snapshot payload sent with
// `plugin:vpn|write_widget`. Every figure is sent as a finite number (0 when it has no value):
// the back end's reader refuses null, which is what JSON makes of NaN, and the whole write would
// be lost without a word.

import { isMobilePlatform } from "../connection/mobile";
import type { NodeRecord } from "../model/node";
import { activeSubscription, type AppState } from "../state/app";
import type { FlagSplit, StatusDeps } from "./deps";
import { figure, type LiveStats } from "./stats";

export const WRITE_WIDGET = "plugin:vpn|write_widget";
export const WIDGET_HISTORY = 24;
export const QUICK_NODES = 3;

export interface WidgetFields {
  serverCode: string;
  city: string;
  server: string;
  ping: number;
  trafficUsed: number;
  trafficTotal: number;
  /** JSON text of up to three `QuickNode`. */
  quickNodes: string;
}

export interface QuickNode {
  id: string;
  code: string;
  name: string;
  ping: number;
}

export const EMPTY_WIDGET_FIELDS: WidgetFields = {
  serverCode: "",
  city: "",
  server: "",
  ping: 0,
  trafficUsed: 0,
  trafficTotal: 0,
  quickNodes: "[]",
};

/** The live part of the payload, as the controller and the poller have it now. */
export interface LiveFigures {
  connected: boolean;
  stats: LiveStats;
  history: readonly number[];
  connectedSince: number | null;
}

export type WidgetPayload = WidgetFields & {
  connected: boolean;
  down: number;
  up: number;
  downTotal: number;
  upTotal: number;
  speedHist: number[];
  sessionStart: number;
  reload: boolean;
};

const whole = (value: unknown) => Math.round(figure(value));

function nodePing(node: NodeRecord): number {
  return typeof node.pingMs === "number" && node.pingMs > 0 ? whole(node.pingMs) : 0;
}

function measured(node: NodeRecord): boolean {
  return typeof node.pingMs === "number" && node.pingMs > 0;
}

export function serverFields(
  node: NodeRecord,
  splitFlag: (name: string) => FlagSplit,
): Pick<WidgetFields, "serverCode" | "city" | "server" | "ping"> {
  const split = splitFlag(node.name);
  return { serverCode: split.code ?? "", city: split.label || node.name, server: node.name, ping: nodePing(node) };
}

export function trafficFields(state: AppState): Pick<WidgetFields, "trafficUsed" | "trafficTotal"> {
  const traffic = activeSubscription(state)?.traffic;
  return { trafficUsed: figure(traffic?.used), trafficTotal: figure(traffic?.total) };
}

/** Up to three quick choices: the given node first, then the measured nodes fastest first. */
export function quickList(node: NodeRecord | undefined, candidates: readonly NodeRecord[]): NodeRecord[] {
  const anyMeasured = candidates.some(measured);
  // Array.prototype.sort is stable, so equal latencies keep the list order.
  const ordered = anyMeasured
    ? candidates.filter(measured).sort((a, b) => (a.pingMs as number) - (b.pingMs as number))
    : [...candidates];
  const list = node ? [node, ...ordered.filter((n) => n.id !== node.id)] : ordered;
  return list.slice(0, QUICK_NODES);
}

export function quickNode(node: NodeRecord, splitFlag: (name: string) => FlagSplit): QuickNode {
  const split = splitFlag(node.name);
  return { id: node.id, code: split.code ?? "", name: split.label || node.name, ping: nodePing(node) };
}

export function widgetPayload(fields: WidgetFields, live: LiveFigures, reload = false): WidgetPayload {
  const on = live.connected;
  return {
    serverCode: fields.serverCode,
    city: fields.city,
    server: fields.server,
    ping: whole(fields.ping),
    trafficUsed: figure(fields.trafficUsed),
    trafficTotal: figure(fields.trafficTotal),
    quickNodes: fields.quickNodes,
    connected: on,
    down: on ? whole(live.stats.downSpeed) : 0,
    up: on ? whole(live.stats.upSpeed) : 0,
    downTotal: on ? whole(live.stats.down) : 0,
    upTotal: on ? whole(live.stats.up) : 0,
    speedHist: on ? live.history.slice(-WIDGET_HISTORY).map(whole) : [],
    sessionStart: on && live.connectedSince !== null ? whole(live.connectedSince / 1000) : 0,
    reload,
  };
}

/** Where the shell keeps the widget's defaults: macOS's application group, and on Linux its
 *  file-backed store, which gets the very same snapshots. */
export function keepsWidgetDefaults(platform: string): boolean {
  return platform === "macos" || platform === "linux";
}

export interface WidgetFeed {
  fields(): WidgetFields;
  /** Where the widget's defaults are kept (macOS, Linux): sends the whole payload; the answer
   *  and any failure are ignored. */
  writeMacWidget(reload?: boolean): void;
  /** Recomputes every field from a node (or none) and a node list, then writes. */
  updateWidgetNodes(node?: NodeRecord, nodes?: NodeRecord[]): void;
  /** A status change: the current node's fields while connected, then a write. */
  statusChanged(): void;
  /** The mount: the fields from what the stored state already holds (the chosen node, the quick
   *  list, the traffic), then a write, so the first snapshot never blanks a real one. */
  mounted(node?: NodeRecord): void;
  /** After the completed desktop poll number `n` (from 0 over the whole run). */
  pollDone(n: number): void;
}

export function createWidgetFeed(deps: StatusDeps, live: () => LiveFigures): WidgetFeed {
  const { app } = deps;
  let fields: WidgetFields = EMPTY_WIDGET_FIELDS;
  const platform = () => app.state.get().platform;
  const send = (payload: object) =>
    void deps.invoke(WRITE_WIDGET, { payload }).catch(() => undefined);

  const writeMacWidget = (reload = false) => {
    if (!keepsWidgetDefaults(platform())) return;
    send(widgetPayload(fields, live(), reload));
  };

  const computeFields = (node?: NodeRecord, nodes?: NodeRecord[]) => {
    const state = app.state.get();
    const candidates = nodes ?? activeSubscription(state)?.nodes ?? [];
    const quick = quickList(node, candidates).map((n) => quickNode(n, deps.splitFlag));
    fields = {
      ...(node ? serverFields(node, deps.splitFlag) : EMPTY_WIDGET_FIELDS),
      ...trafficFields(state),
      quickNodes: JSON.stringify(quick),
    };
  };

  const updateWidgetNodes = (node?: NodeRecord, nodes?: NodeRecord[]) => {
    computeFields(node, nodes);
    if (keepsWidgetDefaults(platform())) {
      writeMacWidget(true);
    } else if (isMobilePlatform(platform())) {
      const { serverCode, city, ping, trafficUsed, trafficTotal, quickNodes } = fields;
      send({ serverCode, city, ping, trafficUsed, trafficTotal, quickNodes });
    }
  };

  const statusChanged = () => {
    const state = app.state.get();
    const node = state.status === "connected" ? deps.currentNode(state) : undefined;
    if (node) fields = { ...fields, ...serverFields(node, deps.splitFlag), ...trafficFields(state) };
    writeMacWidget(true);
  };

  const mounted = (node?: NodeRecord) => {
    if (keepsWidgetDefaults(platform())) computeFields(node);
    statusChanged();
  };

  const pollDone = (n: number) => {
    if (n % 3 === 0) writeMacWidget(n % 15 === 0);
  };

  return { fields: () => fields, writeMacWidget, updateWidgetNodes, statusChanged, mounted, pollDone };
}
