// The two node readers the server list needs from the share-link model. They stand here until
// ui/src/model/shareLinks.ts exists; then this file only re-exports `effectiveProtocol` and
// `isQuicNode` from there, and nothing else in this folder changes.

import type { JsonObject, NodeRecord } from "../model/node";

const SERVICE_NAMES = new Set(["freedom", "blackhole", "dns", "direct", "block", "loopback"]);
const QUIC_PROTOCOLS = new Set(["hysteria", "hysteria2", "korvantide"]);

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function mainOutbound(outbounds: unknown[]): JsonObject | undefined {
  const usable = outbounds.filter(
    (o): o is JsonObject => isObject(o) && text(o.protocol) !== "" && !SERVICE_NAMES.has(text(o.protocol)),
  );
  return usable.find((o) => !SERVICE_NAMES.has(text(o.tag))) ?? usable[0];
}

/** The protocol that carries the node's traffic, lower-cased. */
export function effectiveProtocol(node: NodeRecord): string {
  const outbounds = node.providerConfig?.outbounds;
  const main = (Array.isArray(outbounds) ? mainOutbound(outbounds) : undefined) ?? node.outbound;
  const protocol = isObject(main) ? text(main.protocol) : "";
  return (protocol || text(node.type)).toLowerCase();
}

/** QUIC-based nodes are probed with quic_ping. */
export function isQuicNode(node: NodeRecord): boolean {
  return QUIC_PROTOCOLS.has(effectiveProtocol(node));
}
