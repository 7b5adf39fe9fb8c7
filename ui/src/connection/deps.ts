// What the connection controller needs of the bridge, the clock and the other modules. The root
// wires the real ones; tests pass a scripted back end and a fake clock.

import type { KorvantideArgs } from "../config/singbox";
import type { Clock } from "../lib/clock";
import type { ToastKind } from "../lib/toast";
import type { JsonObject, NodeRecord } from "../model/node";
import type { SubscriptionRecord } from "../model/subscription";
import type { AppModel } from "../state/app";
import type { InvokeFn } from "./queue";

export type ListenFn = (event: string, handler: () => void) => Promise<() => void>;

export interface Notices {
  show(text: string, kind: ToastKind, durationMs?: number): void;
  hide(): void;
}

/** The arguments of `start_korvantide`, as `korvantideArgs` builds them. */
export type { KorvantideArgs };

export interface GeoUrls {
  geoip?: string;
  geosite?: string;
}

export interface AppRules {
  apps: string[];
  paths?: string[];
  onlySelected: boolean;
}

export interface TunConfigRequest {
  socksPort?: number;
  hysteriaNode?: NodeRecord;
  appRules: AppRules;
  serverIp?: string;
  platform: string;
}

/** The web view's network and visibility state. */
export interface PageState {
  online(): boolean;
  /** Calls `handler` on the next "online" event; returns the removal. */
  onOnline(handler: () => void): () => void;
  /** Calls `handler` whenever the page becomes visible; returns the removal. */
  onVisible(handler: () => void): () => void;
}

/** The request of the mobile sing-box TUN builder. */
export interface MobileTunRequest {
  node: NodeRecord;
  serverIp?: string;
  appPackages: string[];
  onlySelected: boolean;
  socksUpstreamPort?: number;
  allowLan: boolean;
  mux: boolean;
}

export interface ControllerDeps {
  app: AppModel;
  invoke: InvokeFn;
  listen: ListenFn;
  clock: Pick<Clock, "now" | "sleep">;
  notices: Notices;
  /** The connect options, read from the stored settings at the moment of the call. */
  buildConnectOptions(): JsonObject;
  /** The geo-file URLs of the active subscription's routing profile. */
  providerGeoUrls(): GeoUrls;
  buildHysteriaProxyConfig(node: NodeRecord, socksPort: number, httpPort: number, listen: string): JsonObject;
  buildKorvantideChainConfig(upstreamPort: number, socksPort: number, httpPort: number, listen: string): JsonObject;
  korvantideArgs(node: NodeRecord, listen: string): KorvantideArgs;
  buildDesktopTunConfig(request: TunConfigRequest): JsonObject;
  fetchSubscription(text: string, sendHwid: boolean, userAgent: string): Promise<Partial<SubscriptionRecord>>;
  refreshSubscription(id: string): Promise<void>;
  /** The automatic choice over a node list. */
  pickBestNode(nodes: readonly NodeRecord[], lastNodeKey: string | null): NodeRecord | undefined;
  pingAllNodes(nodes: NodeRecord[]): Promise<void>;
  pingOneNode(id: string): Promise<void>;
  /** The widget feed: recomputes the widget's fields and writes them. */
  updateWidgetNodes(node?: NodeRecord, nodes?: NodeRecord[]): void;
  page: PageState;
  /** One request to the public connectivity-check page; true on an answer within the time-out. */
  reachable(timeoutMs: number): Promise<boolean>;
  needsXrayCore(node: NodeRecord): boolean;
  buildMobileXrayConfig(
    node: NodeRecord,
    socksPort: number,
    httpPort: number,
    listen: string,
    apiPort: number,
    options: JsonObject,
  ): JsonObject;
  buildMobileTunConfig(request: MobileTunRequest): JsonObject;
}
