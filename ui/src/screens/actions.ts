// What the screens can ask of the rest of the interface. The root builds it from the connection
// controller, the subscription list and the server list; tests pass their own.

import type { NodeRecord } from "../model/node";
import type { SubscriptionRecord } from "../model/subscription";
import type { LatencyDeps } from "../servers/latency";
import type { Store } from "../state/store";
import type { TrafficFigures } from "./StatusPart";

export interface ScreenActions {
  addSubscription(text: string, activate: boolean): void;
  refreshSubscription(id: string): void;
  /** A latency run over the given nodes (default: the active subscription's). */
  pingAllNodes(nodes?: readonly NodeRecord[]): void;
  toggleConnection(): void;
  /** Without a node: the current choice. */
  startConnection(node?: NodeRecord): void;
  selectNode(node: NodeRecord | null): void;
  /** The subscriptions screen's chip: stop, activate, clear the choice and search, refresh. */
  switchSubscription(id: string): void;
  copyText(text: string): void;
  pasteFromClipboard(): void;
  openLink(url: string): void;
  askDelete(id: string): void;
  confirmDelete(): void;
  cancelDelete(): void;
  openRename(sub: SubscriptionRecord): void;
  setRenameText(text: string): void;
  commitRename(): void;
  cancelRename(): void;
  setImportText(text: string): void;
  /** The live figures of the running connection. */
  readonly figures: Pick<Store<TrafficFigures>, "get" | "subscribe">;
  /** The server list's latency runs (their pass feeds the widget). */
  readonly latency?: LatencyDeps;
}
