// One latency probe of one node through the back end's probe commands.

import { invoke, type InvokeArgs } from "../lib/bridge";
import type { NodeRecord } from "../model/node";
import type { Settings } from "../settings/settings";
import { isQuicNode } from "../model/shareLinks";

export type PingType = Settings["ping_type"];
export type InvokeFn = (cmd: string, args: InvokeArgs) => Promise<unknown>;

/**
 * Whole milliseconds to the node, or a rejection with the back end's error text. QUIC nodes get
 * the QUIC probe whatever the ping type; the host goes unresolved, the back end resolves it.
 */
export async function pingNode(node: NodeRecord, pingType: PingType, invokeFn: InvokeFn = invoke): Promise<number> {
  const target = { host: node.address ?? "", port: node.port ?? null };
  const answer = isQuicNode(node)
    ? await invokeFn("quic_ping", target)
    : pingType === "get" || pingType === "head"
      ? await invokeFn("http_ping", { ...target, method: pingType })
      : await invokeFn("tcp_ping", target);
  if (typeof answer !== "number" || !Number.isFinite(answer)) throw `unexpected probe answer: ${JSON.stringify(answer)}`;
  return answer;
}
