// Follows the app state for the server choice: a subscription that turns automatic choice off gets
// its first node selected, and a new set of node ids in the active subscription is measured.

import { storedOriginal } from "../model/measuredCopy";
import type { NodeRecord } from "../model/node";
import { activeSubscription, patch, type AppModel, type AppState } from "../state/app";
import { firstNodeToSelect, nodesOf } from "./choice";
import { pingAllNodes, type LatencyDeps } from "./latency";

function sameIdSet(a: readonly NodeRecord[], b: readonly NodeRecord[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  // Latency writes keep the order, so the common case is settled without building sets.
  if (a.every((node, i) => node.id === b[i].id)) return true;
  const ids = new Set(a.map((n) => n.id));
  return b.every((n) => ids.has(n.id)) && new Set(b.map((n) => n.id)).size === ids.size;
}

/** Starts following the state; answers the function that stops. The runs use the caller's
 *  latency dependencies, whose pass feeds the widget. */
export function watchServerChoice(app: AppModel, deps: LatencyDeps): () => void {
  let prev: AppState = app.state.get();

  const onChange = () => {
    const state = app.state.get();
    const before = prev;
    prev = state;
    const sub = activeSubscription(state);
    const nodes = nodesOf(sub);
    const first = firstNodeToSelect(state);
    if (first) patch(app, { selectedNodeId: first.id });
    const oldSub = activeSubscription(before);
    // A latency write's copy keeps every node id.
    const sameRecord = sub && oldSub && storedOriginal(sub) === storedOriginal(oldSub);
    if (sub && oldSub && !sameRecord && sub.id === oldSub.id && state.status === "disconnected" && !sameIdSet(nodesOf(oldSub), nodes)) {
      void pingAllNodes(app, undefined, deps);
    }
  };

  onChange();
  return app.state.subscribe(onChange);
}
