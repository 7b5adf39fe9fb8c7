// The parts of a stored subscription that the frame reads; the subscription modules own the rest.

export interface TrafficInfo {
  used: number;
  total: number;
  expire: number;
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

export interface SubscriptionRecord {
  id: string;
  customTitle?: string;
  profileTitle?: string;
  logoUrl?: string;
  traffic?: TrafficInfo;
  announce?: string;
  announcement?: string;
  announcementImage?: string;
  theme?: string;
  stories?: StoryRecord[];
  cabinetUrl?: string;
  autoServer?: boolean;
  [field: string]: unknown;
}

/** The name a subscription goes by; `fallback` when it has none. */
export function subscriptionName(sub: SubscriptionRecord | undefined, fallback: string): string {
  return sub?.customTitle || sub?.profileTitle || fallback;
}

/** The stored list: text that is not a JSON array gives the empty list. */
export function readStoredSubscriptions(raw: string | null): SubscriptionRecord[] {
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (s): s is SubscriptionRecord => typeof s === "object" && s !== null && typeof (s as { id?: unknown }).id === "string",
    );
  } catch {
    return [];
  }
}
