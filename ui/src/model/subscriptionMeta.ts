// Readers of the provider's metadata texts: the traffic figures of a subscription-userinfo text
// and the stories list. Pure; nothing here throws.

import { decodeBase64Text } from "../lib/base64text";
import { formatBytes } from "../lib/format";
import { parseJson } from "../lib/json";
import { firstText, isObject, leadingInteger, textOf } from "./readers";
import type { StoryRecord, TrafficInfo } from "./subscription";

export function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

/** Drops keys whose value is undefined, so an absent figure stays absent in JSON too. */
export function compact<T extends object>(value: T): T {
  for (const key of Object.keys(value) as (keyof T)[]) if (value[key] === undefined) delete value[key];
  return value;
}

// ---- traffic ------------------------------------------------------------------------------------

const SHORT_DATE = new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "short" });

/**
 * The traffic record of four figures; a figure without a value (undefined) stays absent: a used
 * amount shows as 0, a total counts as no quota, an expiry as none.
 */
export function trafficInfo(
  upload: number | undefined,
  download: number | undefined,
  total: number | undefined,
  expire: number | undefined,
  now: number,
): TrafficInfo {
  const used = upload === undefined || download === undefined ? undefined : upload + download;
  let label = `Трафик: ${formatBytes(used)}`;
  if (total !== undefined && total > 0) label += ` / ${formatBytes(total)}`;
  if (expire !== undefined && expire > 0) label += ` | До ${SHORT_DATE.format(new Date(expire * 1000))}`;
  const info: TrafficInfo = { used, total, expire, label };
  if (expire !== undefined && expire > 0) info.leftDays = Math.max(0, Math.ceil((expire - now) / 86400));
  if (total !== undefined && total > 0 && used !== undefined) info.usagePercent = (used / total) * 100;
  return compact(info);
}

/** Traffic figures from a subscription-userinfo text ("upload=...; download=...; total=...; expire=..."). */
export function parseUserInfo(value: unknown): TrafficInfo | undefined {
  if (typeof value !== "string") return undefined;
  const fields = new Map<string, string>();
  for (const part of value.split(";")) {
    const trimmed = part.trim();
    const eq = trimmed.indexOf("=");
    if (eq < 0) continue;
    const name = trimmed.slice(0, eq).toLowerCase();
    const rest = trimmed.slice(eq + 1);
    const second = rest.indexOf("=");
    const fieldValue = second < 0 ? rest : rest.slice(0, second);
    if (name === "" || fieldValue === "") continue;
    fields.set(name, fieldValue);
  }
  const figure = (name: string) => (fields.has(name) ? leadingInteger(fields.get(name)) : 0);
  return trafficInfo(figure("upload"), figure("download"), figure("total"), figure("expire"), nowSeconds());
}

// ---- stories ------------------------------------------------------------------------------------

export function hasBase64Prefix(value: string): boolean {
  return value.slice(0, 7).toLowerCase() === "base64:";
}

/** The provider's stories: a JSON list, optionally "base64:"-prefixed or base64-encoded. */
export function parseStories(value: unknown): StoryRecord[] | undefined {
  if (typeof value !== "string" || value === "") return undefined;
  let source = value.trim();
  if (hasBase64Prefix(source)) source = source.slice(7);
  if (!source.startsWith("[") && !source.startsWith("{")) source = decodeBase64Text(source);
  const read = parseJson(source);
  if (!read.ok || !Array.isArray(read.value)) return undefined;
  const list: unknown[] = read.value;
  const stories: StoryRecord[] = [];
  for (const entry of list) {
    if (!isObject(entry)) continue;
    let frames: string[] = [];
    if (Array.isArray(entry.images)) {
      frames = entry.images.filter((f): f is string => typeof f === "string" && f !== "");
    } else if (typeof entry.image === "string" && entry.image !== "") {
      frames = [entry.image];
    }
    const preview = firstText(entry.preview) ?? frames[0];
    if (preview === undefined || frames.length === 0) continue;
    stories.push(
      compact({ preview, title: textOf(entry.title), frames, link: firstText(entry.link, entry.url) }),
    );
  }
  return stories.length > 0 ? stories : undefined;
}
