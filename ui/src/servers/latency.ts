// Latency runs over the active subscription's nodes: four probes at a time, stopped between
// batches once the connection leaves "disconnected".
//
// Node ids are positions in the provider's list, so after a refresh the same id can name another
// server. Each figure is therefore kept with the address and port it was measured for, and is
// written only into a node that still has them; a figure for a replaced server is dropped.

import { invoke } from "../lib/bridge";
import type { NodeRecord } from "../model/node";
import { readSettingNow } from "../settings/settings";
import { activeSubscription, patch, type AppModel } from "../state/app";
import { nodeKey, nodesOf } from "./choice";
import { pingNode, type InvokeFn, type PingType } from "./probe";

export const PING_BATCH_SIZE = 4;

export interface LatencyDeps {
  invoke: InvokeFn;
  /** Read at every probe, so a changed setting applies to the next one. */
  pingType(): PingType;
  /** True while the window is not visible; no run starts then. */
  isHidden(): boolean;
  /** Gets the run's list with its figures after the last batch (the widget's quick list). */
  onPassDone(nodes: NodeRecord[]): void;
}

export function latencyDeps(app: AppModel, overrides: Partial<LatencyDeps> = {}): LatencyDeps {
  return {
    invoke,
    pingType: () => readSettingNow(app.storage, "ping_type"),
    isHidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
    onPassDone: () => undefined,
    ...overrides,
  };
}

interface Measured {
  endpoint: string;
  pingMs: number;
}

/** The in-progress mark, one per model: a second run is refused while the first one runs. */
const running = new WeakSet<AppModel>();

export function isPingRunning(app: AppModel): boolean {
  return running.has(app);
}

function probe(node: NodeRecord, deps: LatencyDeps): Promise<number> {
  return pingNode(node, deps.pingType(), deps.invoke).catch(() => -1);
}

/** The new figure for a node, when there is one for the same server. */
function newFigure(node: NodeRecord, figures: ReadonlyMap<string, Measured>): number | undefined {
  const m = figures.get(node.id);
  if (!m || node.pingMs === m.pingMs || m.endpoint !== nodeKey(node)) return undefined;
  return m.pingMs;
}

/** Writes the figures into the nodes of one subscription that still name the measured server. */
function writeLatencies(app: AppModel, subId: string, figures: ReadonlyMap<string, Measured>): void {
  app.state.set((prev) => {
    let changed = false;
    const subscriptions = prev.subscriptions.map((sub) => {
      if (sub.id !== subId) return sub;
      let subChanged = false;
      const nodes = nodesOf(sub).map((node) => {
        const pingMs = newFigure(node, figures);
        if (pingMs === undefined) return node;
        subChanged = true;
        return { ...node, pingMs };
      });
      if (!subChanged) return sub;
      changed = true;
      return { ...sub, nodes };
    });
    return changed ? { ...prev, subscriptions } : prev;
  });
}

/** Measures a list (default: the active subscription's nodes) in batches of four. */
export async function pingAllNodes(
  app: AppModel,
  list?: readonly NodeRecord[],
  deps: LatencyDeps = latencyDeps(app),
): Promise<void> {
  const state = app.state.get();
  const sub = activeSubscription(state);
  const nodes = list ?? nodesOf(sub);
  if (nodes.length === 0 || !sub) return;
  if (state.status === "connected" || state.status === "connecting") return;
  if (running.has(app) || deps.isHidden()) return;

  running.add(app);
  patch(app, { busy: true });
  try {
    const figures = new Map<string, Measured>();
    for (let start = 0; start < nodes.length && app.state.get().status === "disconnected"; start += PING_BATCH_SIZE) {
      const batch = nodes.slice(start, start + PING_BATCH_SIZE);
      const answers = await Promise.all(batch.map((node) => probe(node, deps)));
      batch.forEach((node, i) => figures.set(node.id, { endpoint: nodeKey(node), pingMs: answers[i] }));
      writeLatencies(app, sub.id, figures);
    }
    deps.onPassDone(
      nodes.map((node) => {
        const m = figures.get(node.id);
        return m ? { ...node, pingMs: m.pingMs } : node;
      }),
    );
  } finally {
    running.delete(app);
    patch(app, { busy: false });
  }
}

/** Measures one node of the active subscription; not limited by a running pass. */
export async function pingOneNode(app: AppModel, id: string, deps: LatencyDeps = latencyDeps(app)): Promise<void> {
  const sub = activeSubscription(app.state.get());
  const node = nodesOf(sub).find((n) => n.id === id);
  if (!sub || !node) return;
  const pingMs = await probe(node, deps);
  writeLatencies(app, sub.id, new Map([[id, { endpoint: nodeKey(node), pingMs }]]));
}
