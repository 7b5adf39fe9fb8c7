// Latency runs over the active subscription's nodes: four probes at a time, stopped between
// batches once the connection leaves "disconnected".
//
// Node ids are positions in the provider's list, so after a refresh the same id can name another
// server. Each figure is therefore kept with the address and port it was measured for, and is
// written only into a node that still has them; a figure for a replaced server is dropped.

import { invoke } from "../lib/bridge";
import { markMeasuredCopy } from "../model/measuredCopy";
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
  /** Runs `write` before the next frame is drawn. */
  beforeFrame(write: () => void): void;
  /** Settles once the rows a run writes to are on screen: a run started with the first list
   *  waits for the frame's large first render, rather than adding its batches to it. */
  whenShown(): Promise<void>;
}

// A hidden page draws no frames: its writes wait for a timer instead.
function beforeNextFrame(write: () => void): void {
  if (typeof requestAnimationFrame === "function" && document.visibilityState !== "hidden") requestAnimationFrame(write);
  else setTimeout(write, 0);
}

/** Settles once the root has drawn the frame (see `framePainted`). */
export function framePainted(app: AppModel): Promise<void> {
  if (app.state.get().framePainted) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = app.state.subscribe(() => {
      if (!app.state.get().framePainted) return;
      stop();
      resolve();
    });
  });
}

export function latencyDeps(app: AppModel, overrides: Partial<LatencyDeps> = {}): LatencyDeps {
  return {
    invoke,
    pingType: () => readSettingNow(app.storage, "ping_type"),
    isHidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
    onPassDone: () => undefined,
    beforeFrame: beforeNextFrame,
    whenShown: () => framePainted(app),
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

/** Positions of the nodes by id, kept per node array; a written array inherits its source's. */
const positions = new WeakMap<readonly NodeRecord[], ReadonlyMap<string, number>>();

function positionsOf(nodes: readonly NodeRecord[]): ReadonlyMap<string, number> {
  let byId = positions.get(nodes);
  if (!byId) {
    const built = new Map<string, number>();
    nodes.forEach((node, i) => {
      if (!built.has(node.id)) built.set(node.id, i);
    });
    positions.set(nodes, (byId = built));
  }
  return byId;
}

/**
 * The nodes with the new figures written in, or the same array when none changes. Only the
 * measured nodes are looked at: a pass over a long list does no work for the others.
 */
function withFigures(nodes: readonly NodeRecord[], figures: ReadonlyMap<string, Measured>): readonly NodeRecord[] {
  const byId = positionsOf(nodes);
  let written: NodeRecord[] | undefined;
  for (const [id, m] of figures) {
    const at = byId.get(id);
    if (at === undefined) continue;
    const node = (written ?? nodes)[at];
    if (node.pingMs === m.pingMs || m.endpoint !== nodeKey(node)) continue;
    written ??= nodes.slice();
    written[at] = { ...node, pingMs: m.pingMs };
  }
  if (!written) return nodes;
  positions.set(written, byId);
  return written;
}

/**
 * Writes figures into the nodes of one subscription that still name the measured server;
 * `figuresFor` picks them for the node list found there. Answers the subscription's nodes after.
 */
function writeLatencies(
  app: AppModel,
  subId: string,
  figuresFor: (nodes: readonly NodeRecord[]) => ReadonlyMap<string, Measured>,
): readonly NodeRecord[] | undefined {
  let after: readonly NodeRecord[] | undefined;
  app.state.set((prev) => {
    let changed = false;
    const subscriptions = prev.subscriptions.map((sub) => {
      if (sub.id !== subId) return sub;
      const before = nodesOf(sub);
      const nodes = withFigures(before, figuresFor(before));
      after = nodes;
      if (nodes === before) return sub;
      changed = true;
      return markMeasuredCopy({ ...sub, nodes: nodes as NodeRecord[] }, sub);
    });
    return changed ? { ...prev, subscriptions } : prev;
  });
  return after;
}

/**
 * The figures of a pass reach the list at most once a frame: the answers of every batch that
 * landed since the last frame are written together. Every figure of the run is written again
 * only when the list is no longer the one the last write left (a refresh replaced it).
 */
function frameWriter(app: AppModel, subId: string, figures: Map<string, Measured>, deps: LatencyDeps) {
  let due = false;
  const fresh = new Map<string, Measured>();
  let left: readonly NodeRecord[] | undefined;
  const write = () => {
    if (!due) return;
    due = false;
    left = writeLatencies(app, subId, (nodes) => (nodes === left ? fresh : figures));
    fresh.clear();
  };
  return {
    recorded(id: string, measured: Measured) {
      figures.set(id, measured);
      fresh.set(id, measured);
      if (due) return;
      due = true;
      deps.beforeFrame(write);
    },
    /** Writes what is still waiting for its frame. */
    now: write,
  };
}

/** Measures a list (default: the active subscription's nodes) in batches of four. */
export async function pingAllNodes(
  app: AppModel,
  list?: readonly NodeRecord[],
  deps: LatencyDeps = latencyDeps(app),
): Promise<void> {
  await deps.whenShown();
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
    const writer = frameWriter(app, sub.id, figures, deps);
    for (let start = 0; start < nodes.length && app.state.get().status === "disconnected"; start += PING_BATCH_SIZE) {
      const batch = nodes.slice(start, start + PING_BATCH_SIZE);
      const answers = await Promise.all(batch.map((node) => probe(node, deps)));
      batch.forEach((node, i) => writer.recorded(node.id, { endpoint: nodeKey(node), pingMs: answers[i] }));
    }
    writer.now();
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
  const figure = new Map([[id, { endpoint: nodeKey(node), pingMs }]]);
  writeLatencies(app, sub.id, () => figure);
}
