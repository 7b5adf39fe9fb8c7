// Which nodes the list shows, in what order, and which node a connection uses.

import type { NodeRecord } from "../model/node";
import type { SubscriptionRecord } from "../model/subscription";
import type { Settings } from "../settings/settings";
import { activeSubscription, type AppState } from "../state/app";
import { hasPing } from "./display";

export type ServerSort = Settings["server_sort"];

/** The address, ":" and port of a node: the form of the stored last-node key. */
export function nodeKey(node: Pick<NodeRecord, "address" | "port">): string {
  return `${node.address ?? ""}:${node.port ?? ""}`;
}

const measured = (node: NodeRecord) => typeof node.pingMs === "number" && node.pingMs > 0;

/**
 * The automatic choice: the fastest measured node that the proxy core can serve (hysteria2 only
 * when nothing else is there); unmeasured, the node of the last connection, else the first.
 */
export function pickBestNode(nodes: readonly NodeRecord[], lastNodeKey: string | null): NodeRecord | undefined {
  // Asked by the list, the status line, the tray and the widget after every change of the state:
  // one scan per node list (lists are replaced, never changed in place).
  const known = bestOf.get(nodes);
  if (known && known.lastNodeKey === lastNodeKey) return known.best;
  const best = scanForBest(nodes, lastNodeKey);
  bestOf.set(nodes, { lastNodeKey, best });
  return best;
}

const bestOf = new WeakMap<readonly NodeRecord[], { lastNodeKey: string | null; best: NodeRecord | undefined }>();

function scanForBest(nodes: readonly NodeRecord[], lastNodeKey: string | null): NodeRecord | undefined {
  const usable = nodes.filter((n) => n.type !== "hysteria2" && n.type !== "unknown");
  const candidates = usable.length > 0 ? usable : nodes;
  let best: NodeRecord | undefined;
  for (const node of candidates) {
    // Strictly faster only, so equal figures keep the list order.
    if (measured(node) && (best === undefined || node.pingMs! < best.pingMs!)) best = node;
  }
  if (best) return best;
  return (lastNodeKey !== null && candidates.find((n) => nodeKey(n) === lastNodeKey)) || candidates[0];
}

/** The node a connection uses: the selected one, else the automatic choice when allowed, else the first. */
export function currentNode(
  nodes: readonly NodeRecord[],
  selectedNodeId: string | null,
  autoServer: boolean,
  best: NodeRecord | undefined,
): NodeRecord | undefined {
  const selected = selectedNodeId === null ? undefined : nodes.find((n) => n.id === selectedNodeId);
  return selected ?? (autoServer ? best : nodes[0]);
}

const NO_NODES: readonly NodeRecord[] = Object.freeze([]);

/** A subscription's nodes; a stored record without a node list has none. */
export function nodesOf(sub: SubscriptionRecord | undefined): readonly NodeRecord[] {
  return Array.isArray(sub?.nodes) ? sub.nodes : NO_NODES;
}

/** Automatic choice is allowed unless the subscription turns it off. */
export function allowsAutoServer(sub: SubscriptionRecord | undefined): boolean {
  return sub?.autoServer !== false;
}

/**
 * The node that becomes the selection: the first node of an active subscription that turns
 * automatic choice off while none is selected; none otherwise.
 */
export function firstNodeToSelect(state: AppState): NodeRecord | undefined {
  const sub = activeSubscription(state);
  if (allowsAutoServer(sub) || state.selectedNodeId !== null) return undefined;
  return nodesOf(sub)[0];
}

/** `currentNode` of the app state: what the tray, notifications, widget and status line name. */
export function currentNodeOf(state: AppState): NodeRecord | undefined {
  const sub = activeSubscription(state);
  const nodes = nodesOf(sub);
  return currentNode(nodes, state.selectedNodeId, allowsAutoServer(sub), pickBestNode(nodes, state.lastNodeKey));
}

const pingOrder = (node: NodeRecord) => (hasPing(node) ? node.pingMs : Number.POSITIVE_INFINITY);

// Lower-cased name and address per node record, so each keystroke over a long list only compares.
// Records are replaced, never changed in place, so a cached entry cannot go stale.
const searchKeys = new WeakMap<NodeRecord, readonly [string, string]>();

function matches(node: NodeRecord, needle: string): boolean {
  let keys = searchKeys.get(node);
  if (!keys) {
    keys = [node.name.toLowerCase(), (node.address ?? "").toLowerCase()];
    searchKeys.set(node, keys);
  }
  return keys[0].includes(needle) || keys[1].includes(needle);
}

/** The nodes matching the search text (name or address, any case), in the chosen order. */
export function visibleNodes(nodes: readonly NodeRecord[], search: string, sort: ServerSort): readonly NodeRecord[] {
  const needle = search.toLowerCase();
  // Unfiltered and unsorted, the list itself: a latency write costs no copy of a long list.
  if (!needle && sort !== "name" && sort !== "ping") return nodes;
  const kept = needle ? nodes.filter((n) => matches(n, needle)) : [...nodes];
  // Array sort is stable, so equal keys keep the subscription's order.
  if (sort === "name") kept.sort((a, b) => a.name.localeCompare(b.name));
  else if (sort === "ping") {
    kept.sort((a, b) => {
      const x = pingOrder(a);
      const y = pingOrder(b);
      return x === y ? 0 : x < y ? -1 : 1;
    });
  }
  return kept;
}
