// Reactions to a change of the active subscription.

import type { NodeRecord } from "../model/node";
import { activeSubscription, type AppModel } from "../state/app";
import type { PingAllNodesFn } from "./types";

/**
 * Pings every node of the subscription that becomes active, and once at start of the one active
 * then; a subscription without nodes is left alone. Answers the function that stops watching.
 */
export function watchActivePings(app: AppModel, pingAllNodes: PingAllNodesFn): () => void {
  // The active record, not the bare id: an id restored before its list counts once the list is there.
  let lastId: string | null | undefined;
  const check = () => {
    const active = activeSubscription(app.state.get());
    const id = active ? active.id : null;
    if (id === lastId) return;
    lastId = id;
    const nodes: unknown = active?.nodes;
    if (Array.isArray(nodes) && nodes.length > 0) pingAllNodes(nodes as NodeRecord[]);
  };
  const unsubscribe = app.state.subscribe(check);
  check();
  return unsubscribe;
}
