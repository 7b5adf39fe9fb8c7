// The connect options sent as `opts` with every build_xray_config, read from storage at connect time,
// and the geo file pair of the active subscription's routing profile.

import type { SubscriptionRecord } from "../model/subscription";
import type { RoutingRules } from "../routing/profile";
import { readSettingNow, type KeyValueStorage } from "../settings/settings";

export interface FragmentOptions {
  packets: string;
  length: string;
  interval: string;
}

export type RoutingOptions = RoutingRules;

export interface ConnectOptions {
  ipPref: "ipv4" | "ipv6" | "auto";
  mux: boolean;
  fragment?: FragmentOptions;
  routing: RoutingOptions;
  /** Only the mobile flow adds it, for the interface's own Xray builder. */
  serverIp?: string;
}

/** A stored list: one entry per line (LF or CR LF), each trimmed, empty lines dropped. */
export function storedLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function buildConnectOptions(storage: KeyValueStorage): ConnectOptions {
  const read = <K extends Parameters<typeof readSettingNow>[1]>(key: K) => readSettingNow(storage, key);
  const options: ConnectOptions = {
    ipPref: read("ip_pref"),
    mux: read("mux"),
    routing: {
      globalProxy: read("route_global_proxy"),
      domainStrategy: read("route_domain_strategy"),
      routeOrder: read("route_order"),
      directSites: storedLines(read("route_direct_sites")),
      directIp: storedLines(read("route_direct_ip")),
      proxySites: storedLines(read("route_proxy_sites")),
      proxyIp: storedLines(read("route_proxy_ip")),
      blockSites: storedLines(read("route_block_sites")),
      blockIp: storedLines(read("route_block_ip")),
    },
  };
  if (read("fragment")) {
    options.fragment = { packets: read("frag_packets"), length: read("frag_length"), interval: read("frag_interval") };
  }
  return options;
}

/** What the geo pair needs of a parsed routing profile. */
export interface GeoProfile {
  geoipUrl?: string | null;
  geositeUrl?: string | null;
}

/** The routing-profile reader (parseRoutingProfile): nothing for a text it cannot read. */
export type RoutingProfileReader = (text: string) => GeoProfile | null | undefined;

export interface GeoUrls {
  geoip?: string;
  geosite?: string;
}

/** The geo file addresses the active subscription's routing profile names; none without one. */
export function providerGeoUrls(active: SubscriptionRecord | null | undefined, readProfile: RoutingProfileReader): GeoUrls {
  const text = active?.routing;
  if (typeof text !== "string" || text === "") return {};
  const profile = readProfile(text);
  if (!profile) return {};
  const urls: GeoUrls = {};
  if (profile.geoipUrl) urls.geoip = profile.geoipUrl;
  if (profile.geositeUrl) urls.geosite = profile.geositeUrl;
  return urls;
}
