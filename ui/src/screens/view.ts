// What the welcome, dashboard and subscriptions screens show, decided apart from how they draw it.

import { formatDate, inlineText, type StringKey } from "../i18n/strings";
import { decodeBase64Text } from "../lib/base64text";
import { formatBytes } from "../lib/format";
import type { NodeRecord } from "../model/node";
import type { SubscriptionRecord, TrafficInfo } from "../model/subscription";
import { splitFlag } from "../servers/display";
import type { ConnectionStatus } from "../state/app";

const STATUS_KEYS: Record<ConnectionStatus, StringKey> = {
  connected: "statusProtected",
  connecting: "statusConnecting",
  error: "statusError",
  disconnected: "statusUnprotected",
};

const HINT_KEYS: Record<ConnectionStatus, StringKey> = {
  connected: "tapDisconnect",
  connecting: "connectingHint",
  error: "errorHint",
  disconnected: "tapConnect",
};

/** The status line under the connect button. */
export function statusKey(status: ConnectionStatus): StringKey {
  return STATUS_KEYS[status] ?? "statusUnprotected";
}

export type SubLine =
  | { kind: "node"; flag: string | null; label: string; pingMs: number | null; since: number | null }
  | { kind: "hint"; key: StringKey };

/** The line under the status: the connected node with its ping and timer, else the status's hint. */
export function subLine(status: ConnectionStatus, node: NodeRecord | undefined, connectedSince: number | null): SubLine {
  if (status === "connected" && node) {
    const { flag, label } = splitFlag(node.name);
    const pingMs = typeof node.pingMs === "number" && node.pingMs > 0 ? node.pingMs : null;
    return { kind: "node", flag, label, pingMs, since: connectedSince };
  }
  return { kind: "hint", key: HINT_KEYS[status] ?? "tapConnect" };
}

/** The name a card, chip or summary shows: the user's title, the provider's, else a dash. */
export function shownName(sub: SubscriptionRecord | undefined): string {
  return sub?.customTitle || sub?.profileTitle || "—";
}

/** The traffic bar's width in percent: never thinner than 3 %, never wider than the track. */
export function barWidth(usagePercent: number | undefined): number {
  const value = typeof usagePercent === "number" && Number.isFinite(usagePercent) ? usagePercent : 0;
  return Math.min(100, Math.max(3, value));
}

export interface TrafficLine {
  used: string;
  /** " / " and the total, or "of ∞" when the provider gives no total. */
  limit: string;
  /** "until" and the expiry date, when there is one. */
  until: string | null;
  /** Drawn only with a total. */
  bar: { width: number; danger: boolean } | null;
}

const seconds = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function trafficLine(traffic: TrafficInfo | null | undefined, language: string): TrafficLine | null {
  if (!traffic || typeof traffic !== "object") return null;
  const total = seconds(traffic.total);
  const expire = seconds(traffic.expire);
  const percent = traffic.usagePercent;
  return {
    used: formatBytes(traffic.used),
    limit: total > 0 ? ` / ${formatBytes(total)}` : ` ${inlineText(language, "ofInfinity")}`,
    until: expire > 0 ? `${inlineText(language, "until")} ${formatDate(language, new Date(expire * 1000))}` : null,
    bar: total > 0 ? { width: barWidth(percent), danger: typeof percent === "number" && percent > 90 } : null,
  };
}

/** The announce text as shown: a "base64:" text (any case) is decoded first. */
export function announceText(text: string): string {
  return /^base64:/i.test(text) ? decodeBase64Text(text.slice("base64:".length)) : text;
}

export type LinkField = "publicWeb" | "botUrl" | "subscriptionPage" | "supportTg";

export interface LinkButton {
  field: LinkField;
  url: string;
  label: string;
}

/** The card's link buttons, in their fixed order, for the links the provider set. */
export function linkButtons(sub: SubscriptionRecord, t: (key: StringKey) => string, language: string): LinkButton[] {
  const rows: [LinkField, string][] = [
    ["publicWeb", t("website")],
    ["botUrl", t("bot")],
    ["subscriptionPage", t("subscription")],
    ["supportTg", inlineText(language, "support")],
  ];
  const out: LinkButton[] = [];
  for (const [field, label] of rows) {
    const url = sub[field];
    if (typeof url === "string" && url.trim() !== "") out.push({ field, url, label });
  }
  return out;
}

/** Days left as a number, when the provider told them. */
export function daysLeftOf(sub: SubscriptionRecord): number | undefined {
  const days = sub.traffic?.leftDays;
  return typeof days === "number" && Number.isFinite(days) ? days : undefined;
}

/** A chip's dot: amber with a week or less left, green otherwise (also when unknown). */
export function expiryDot(sub: SubscriptionRecord): "warn" | "ok" {
  const days = daysLeftOf(sub);
  return days !== undefined && days <= 7 ? "warn" : "ok";
}
