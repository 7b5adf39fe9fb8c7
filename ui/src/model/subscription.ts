// The stored form of a subscription and its provider metadata.

import { parseJson } from "../lib/json";
import type { NodeRecord } from "./node";

/**
 * A figure the provider sent without a readable value is left out (never NaN): a missing `used`
 * shows as 0, a missing `total` means no quota and a missing `expire` no expiry.
 */
export interface TrafficInfo {
  used?: number;
  total?: number;
  expire?: number;
  leftDays?: number;
  usagePercent?: number;
  label: string;
}

export interface StoryRecord {
  preview: string;
  title?: string;
  frames: string[];
  link?: string;
}

/** Every key but `id`, `url`, `addedAt` and `nodes` may be absent or null (not sent by the provider). */
export interface SubscriptionRecord {
  id: string;
  url: string;
  addedAt: number;
  nodes: NodeRecord[];
  customTitle?: string | null;
  profileTitle?: string | null;
  userInfo?: string | null;
  traffic?: TrafficInfo | null;
  logoUrl?: string | null;
  subscriptionPage?: string | null;
  publicWeb?: string | null;
  supportTg?: string | null;
  botUrl?: string | null;
  updateInterval?: number | null;
  announce?: string | null;
  announcement?: string | null;
  announcementImage?: string | null;
  theme?: string | null;
  autoServer?: boolean | null;
  routing?: string | null;
  stories?: StoryRecord[] | null;
  cabinetUrl?: string | null;
  deviceLimit?: number | null;
  [field: string]: unknown;
}

/** The name a subscription goes by; `fallback` when it has none. */
export function subscriptionName(sub: SubscriptionRecord | undefined, fallback: string): string {
  return sub?.customTitle || sub?.profileTitle || fallback;
}

/** The records of a stored list: every object entry, in order; anything but an array gives none.
 *  Entries are kept whatever their fields, so a record the interface cannot read is never dropped
 *  from storage by the next save. */
export function subscriptionsFromJson(parsed: unknown): SubscriptionRecord[] {
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((s): s is SubscriptionRecord => typeof s === "object" && s !== null && !Array.isArray(s));
}

/** The stored list: text that is not a JSON array gives the empty list. */
export function readStoredSubscriptions(raw: string | null): SubscriptionRecord[] {
  if (raw === null) return [];
  const read = parseJson(raw);
  return read.ok ? subscriptionsFromJson(read.value) : [];
}
