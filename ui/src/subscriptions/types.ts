// What the subscription list needs of its neighbours, typed from their signatures so the list is
// built and tested before they are wired in.

import type { InvokeArgs } from "../lib/bridge";
import type { NodeRecord } from "../model/node";
import type { SubscriptionRecord } from "../model/subscription";

/** The fields a fetch answers: every record key except the four the list itself owns. */
export type SubscriptionFields = Partial<Omit<SubscriptionRecord, "id" | "url" | "addedAt" | "customTitle">> & {
  nodes: NodeRecord[];
};

/** `fetchSubscription(text, sendHwid, userAgent)`: rejects with the message to show. */
export type FetchSubscriptionFn = (text: string, sendHwid: boolean, userAgent: string) => Promise<SubscriptionFields>;

/** `pingAllNodes(nodes)`: measures the given nodes; it decides itself whether it may run. */
export type PingAllNodesFn = (nodes: NodeRecord[]) => unknown;

/** The bridge's `invoke`: resolves with the answer, rejects with the error text. */
export type InvokeFn = (cmd: string, args?: InvokeArgs) => Promise<unknown>;
