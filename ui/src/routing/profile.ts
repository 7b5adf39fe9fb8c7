// Routing profiles as providers and deep links send them: JSON, or its base64 form, optionally
// behind a "routing/add/" or "routing/onadd/" link prefix. Reading never fails outward.

import { decodeBase64Text } from "../lib/base64text";
import { parseJson } from "../lib/json";

/** What the core's routing is built from; the connect options send these. */
export interface RoutingRules {
  globalProxy: boolean;
  domainStrategy: string;
  routeOrder: string;
  directSites: string[];
  directIp: string[];
  proxySites: string[];
  proxyIp: string[];
  blockSites: string[];
  blockIp: string[];
}

export interface RoutingProfile extends RoutingRules {
  geoipUrl?: string;
  geositeUrl?: string;
}

export const DEFAULT_ROUTING: Readonly<RoutingProfile> = Object.freeze({
  globalProxy: true,
  domainStrategy: "IPIfNonMatch",
  routeOrder: "block-proxy-direct",
  directSites: [],
  directIp: [],
  proxySites: [],
  proxyIp: [],
  blockSites: [],
  blockIp: [],
});

export const DOMAIN_STRATEGIES = ["AsIs", "IPIfNonMatch", "IPOnDemand"] as const;

/** The six rule lists with the keys a profile names them by, PascalCase first. */
export const RULE_LISTS = [
  ["directSites", "DirectSites"],
  ["directIp", "DirectIp"],
  ["proxySites", "ProxySites"],
  ["proxyIp", "ProxyIp"],
  ["blockSites", "BlockSites"],
  ["blockIp", "BlockIp"],
] as const;

export type RuleListField = (typeof RULE_LISTS)[number][0];

const LINK_MARKERS = ["routing/add/", "routing/onadd/"];

type Fields = Record<string, unknown>;

/** The first of the keys whose value is neither absent nor null. */
function firstPresent(obj: Fields, keys: readonly string[]): unknown {
  for (const key of keys) {
    const value = obj[key];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

/** The first of the keys that is set: not absent, null, false, 0 or empty. */
function firstSet(obj: Fields, keys: readonly string[]): string | undefined {
  for (const key of keys) {
    const value = obj[key];
    if (value !== undefined && value !== null && value !== false && value !== 0 && value !== "") return String(value);
  }
  return undefined;
}

function readSwitch(obj: Fields, keys: readonly string[]): boolean {
  if (keys.every((key) => !(key in obj))) return true;
  const value = firstPresent(obj, keys);
  return value === true || value === "true" || value === "1";
}

function readList(obj: Fields, keys: readonly string[]): string[] {
  const value = firstPresent(obj, keys);
  if (!Array.isArray(value)) return [];
  return value.map((entry) => String(entry).trim()).filter((entry) => entry !== "");
}

function readAddress(obj: Fields, keys: readonly string[]): string | undefined {
  const value = firstPresent(obj, keys);
  if (value === undefined) return undefined;
  const text = String(value).trim();
  return /^https?:\/\//i.test(text) ? text : undefined;
}

/** The JSON value a profile text holds, read as JSON first and as base64 of JSON second. */
function profileValue(text: string): unknown {
  let body = text.trim();
  for (const marker of LINK_MARKERS) {
    const at = body.indexOf(marker);
    if (at >= 0) {
      body = body.slice(at + marker.length);
      break;
    }
  }
  body = body.replace(/^\/+/, "").trim();
  const direct = parseJson(body);
  if (direct.ok && direct.value !== null && direct.value !== false && direct.value !== 0 && direct.value !== "") return direct.value;
  const decoded = decodeBase64Text(body);
  if (decoded === "") return undefined;
  const read = parseJson(decoded);
  return read.ok ? read.value : undefined;
}

/** Reads a profile text; nothing when it holds no JSON object or list. */
export function parseRoutingProfile(text?: string | null): RoutingProfile | undefined {
  if (!text) return undefined;
  const value = profileValue(text);
  if (typeof value !== "object" || value === null) return undefined;
  // A list reads as an object without keys: every field takes its default.
  const obj: Fields = Array.isArray(value) ? {} : (value as Fields);
  const strategy = firstSet(obj, ["DomainStrategy", "domainStrategy"]);
  const lists = Object.fromEntries(
    RULE_LISTS.map(([field, pascal]) => [field, readList(obj, [pascal, field])]),
  ) as Record<RuleListField, string[]>;
  const profile: RoutingProfile = {
    globalProxy: readSwitch(obj, ["GlobalProxy", "globalProxy"]),
    domainStrategy: (DOMAIN_STRATEGIES as readonly string[]).includes(strategy ?? "")
      ? (strategy as string)
      : DEFAULT_ROUTING.domainStrategy,
    routeOrder: firstSet(obj, ["RouteOrder", "routeOrder"]) ?? DEFAULT_ROUTING.routeOrder,
    ...lists,
  };
  const geoipUrl = readAddress(obj, ["Geoipurl", "geoipUrl", "GeoipUrl"]);
  const geositeUrl = readAddress(obj, ["Geositeurl", "geositeUrl", "GeositeUrl"]);
  if (geoipUrl !== undefined) profile.geoipUrl = geoipUrl;
  if (geositeUrl !== undefined) profile.geositeUrl = geositeUrl;
  return profile;
}

/** How many entries the six rule lists hold together. */
export function ruleCount(profile: RoutingProfile): number {
  return RULE_LISTS.reduce((sum, [field]) => sum + profile[field].length, 0);
}
