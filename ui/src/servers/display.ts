// How one node is drawn in the server list: its flag, its protocol chips and its latency class.

import type { NodeRecord } from "../model/node";
import { effectiveProtocol } from "../model/shareLinks";

export type PingQuality = "good" | "mid" | "bad" | "na";

/** Latency class of a row's dot; a failed (-1) or missing figure is "na", 0 ms is "good". */
export function pingQuality(pingMs: number | undefined | null): PingQuality {
  if (typeof pingMs !== "number" || Number.isNaN(pingMs) || pingMs < 0) return "na";
  if (pingMs < 55) return "good";
  if (pingMs < 95) return "mid";
  return "bad";
}

/** A usable latency figure: measured and not failed. */
export function hasPing(node: NodeRecord | undefined): node is NodeRecord & { pingMs: number } {
  return typeof node?.pingMs === "number" && node.pingMs >= 0;
}

export interface FlagSplit {
  flag: string | null;
  code: string | null;
  label: string;
}

// Two regional indicators, then any run of variation selectors, joiners, blanks and separators.
const FLAG_PREFIX = /^\s*([\u{1F1E6}-\u{1F1FF}])([\u{1F1E6}-\u{1F1FF}])[\uFE0F\u200D\s|\u00B7\u2014-]*/u;
const INDICATOR_A = 0x1f1e6;

/** Splits a leading country flag off a node name. */
export function splitFlag(name: string): FlagSplit {
  const match = FLAG_PREFIX.exec(name);
  if (!match) return { flag: null, code: null, label: name };
  const [whole, first, second] = match;
  const letter = (indicator: string) => String.fromCharCode(65 + (indicator.codePointAt(0)! - INDICATOR_A));
  const rest = name.slice(whole.length).trim();
  return { flag: first + second, code: letter(first) + letter(second), label: rest || name };
}

/** The protocol chips of a row: the kind and, when it says more, the transport. */
export function protocolChips(node: NodeRecord | undefined | null): string[] {
  if (!node) return [];
  const protocol = effectiveProtocol(node);
  if (protocol === "hysteria" || protocol === "hysteria2") return ["HYSTERIA2"];
  if (node.type === "korvantide") return ["KORVANTIDE"];
  const first = node.type === "shadowsocks" ? "SS" : String(node.type).toUpperCase();
  const second = (node.transport ?? "").toUpperCase();
  return second && second !== first ? [first, second] : [first];
}
