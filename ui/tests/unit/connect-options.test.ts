import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import {
  buildConnectOptions,
  providerGeoUrls,
  type ConnectOptions,
  type GeoProfile,
} from "../../src/config/connectOptions";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { STORED_DEFAULTS as NOTHING_STORED } from "./connect-options-fixture";
import { MemoryStorage } from "./memory-storage";

function withRouting(patch: Partial<ConnectOptions["routing"]>, rest: Partial<ConnectOptions> = {}): ConnectOptions {
  return { ...NOTHING_STORED, ...rest, routing: { ...NOTHING_STORED.routing, ...patch } };
}

describe("buildConnectOptions", () => {
  it.each<[string, Record<string, string>, ConnectOptions]>([
    ["nothing stored", {}, NOTHING_STORED],
    ["ipv4 sent unchanged", { ip_pref: "ipv4" }, { ...NOTHING_STORED, ipPref: "ipv4" }],
    ["ipv6 sent unchanged", { ip_pref: "ipv6" }, { ...NOTHING_STORED, ipPref: "ipv6" }],
    ["another ip preference gives auto", { ip_pref: "IPv4" }, NOTHING_STORED],
    ["mux only for exactly true", { mux: "yes" }, NOTHING_STORED],
    ["mux on", { mux: "true" }, { ...NOTHING_STORED, mux: true }],
    ["fragment off keeps no fragment key", { fragment: "1", frag_packets: "2-4" }, NOTHING_STORED],
    [
      "fragment with an empty length takes its default",
      { fragment: "true", frag_length: "" },
      { ...NOTHING_STORED, fragment: { packets: "1-3", length: "50-100", interval: "10-20" } },
    ],
    [
      "fragment ranges sent as stored",
      { fragment: "true", frag_packets: "tlshello", frag_length: "10-20", frag_interval: "1-2" },
      { ...NOTHING_STORED, fragment: { packets: "tlshello", length: "10-20", interval: "1-2" } },
    ],
    ["global proxy off only for false", { route_global_proxy: "false" }, withRouting({ globalProxy: false })],
    ["global proxy 0 stays on", { route_global_proxy: "0" }, NOTHING_STORED],
    ["global proxy no stays on", { route_global_proxy: "no" }, NOTHING_STORED],
    ["domain strategy AsIs", { route_domain_strategy: "AsIs" }, withRouting({ domainStrategy: "AsIs" })],
    ["domain strategy IPOnDemand", { route_domain_strategy: "IPOnDemand" }, withRouting({ domainStrategy: "IPOnDemand" })],
    ["another domain strategy", { route_domain_strategy: "ipondemand" }, NOTHING_STORED],
    ["route order not validated", { route_order: "proxy-nonsense" }, withRouting({ routeOrder: "proxy-nonsense" })],
    ["empty route order", { route_order: "" }, NOTHING_STORED],
    [
      "list lines: CR LF, blanks and spaces",
      { route_direct_sites: " a.example \r\n\r\n  \nb.example\r\na.example" },
      withRouting({ directSites: ["a.example", "b.example", "a.example"] }),
    ],
    [
      "each list from its own key",
      {
        route_direct_ip: "10.0.0.0/8",
        route_proxy_sites: "p.example",
        route_proxy_ip: "1.2.3.4",
        route_block_sites: "ads.example",
        route_block_ip: "6.6.6.6\n7.7.7.7",
      },
      withRouting({
        directIp: ["10.0.0.0/8"],
        proxySites: ["p.example"],
        proxyIp: ["1.2.3.4"],
        blockSites: ["ads.example"],
        blockIp: ["6.6.6.6", "7.7.7.7"],
      }),
    ],
    [
      "a missing direct list reads the legacy key",
      { direct_domains: "old.example" },
      withRouting({ directSites: ["old.example"] }),
    ],
    [
      "an empty direct list does not read the legacy key",
      { route_direct_sites: "", direct_domains: "old.example" },
      NOTHING_STORED,
    ],
  ])("%s", (_name, stored, expected) => {
    expect(buildConnectOptions(new MemoryStorage(stored))).toStrictEqual(expected);
  });

  it("reads storage at the moment of the call", () => {
    const storage = new MemoryStorage({ mux: "true" });
    expect(buildConnectOptions(storage).mux).toBe(true);
    storage.setItem("mux", "false");
    expect(buildConnectOptions(storage).mux).toBe(false);
  });
});

describe("providerGeoUrls", () => {
  const sub = (routing: string | null | undefined): SubscriptionRecord => ({ id: "s", url: "", addedAt: 0, nodes: [], routing });
  const reader = (profiles: Record<string, GeoProfile | undefined>) => (text: string) => profiles[text];
  const profiles = {
    both: { geoipUrl: "https://p.example/geoip.dat", geositeUrl: "https://p.example/geosite.dat" },
    site: { geoipUrl: undefined, geositeUrl: "https://p.example/geosite.dat" },
    none: {},
  };

  it.each<[string, SubscriptionRecord | undefined, object]>([
    ["both urls", sub("both"), { geoip: "https://p.example/geoip.dat", geosite: "https://p.example/geosite.dat" }],
    ["only geosite", sub("site"), { geosite: "https://p.example/geosite.dat" }],
    ["profile without geo urls", sub("none"), {}],
    ["unreadable profile", sub("garbage"), {}],
    ["no routing text", sub(null), {}],
    ["empty routing text", sub(""), {}],
    ["no active subscription", undefined, {}],
  ])("%s", (_name, active, expected) => {
    expect(providerGeoUrls(active, reader(profiles))).toStrictEqual(expected);
  });

  it.each<[string, unknown]>([
    ["empty", ""],
    ["not a text", 5],
  ])("a routing text that is %s names no geo files, whatever a reader would make of it", (_name, routing) => {
    const active = { ...sub(null), routing } as SubscriptionRecord;
    expect(providerGeoUrls(active, () => profiles.both)).toStrictEqual({});
  });
});

// Every shape of options the interface can send, replayed by the back end's reader in
// ui/tests/contract/xray_opts_contract_test.cpp. Regenerate with BRINDLEMAR_WRITE_CONTRACT=1.
describe("options contract with the back end", () => {
  const fixture = resolve(import.meta.dirname, "../contract/xray_opts.json");

  function everyShape(): ConnectOptions[] {
    const out: ConnectOptions[] = [];
    const fragments: Record<string, string>[] = [
      {},
      { fragment: "true" },
      { fragment: "true", frag_packets: "tlshello", frag_length: "100-200", frag_interval: "1-5" },
    ];
    let n = 0;
    for (const ip of [undefined, "ipv4", "ipv6"])
      for (const mux of ["false", "true"])
        for (const fragment of fragments)
          for (const global of ["true", "false"])
            for (const strategy of ["AsIs", "IPIfNonMatch", "IPOnDemand"]) {
              const stored: Record<string, string> = { mux, route_global_proxy: global, route_domain_strategy: strategy, ...fragment };
              if (ip) stored.ip_pref = ip;
              // Every other case fills all six lists and reorders the groups.
              if (n++ % 2 === 1) {
                Object.assign(stored, {
                  route_order: "direct-block-proxy",
                  route_direct_sites: "domain:ru\nexample.ru",
                  route_direct_ip: "192.0.2.0/24",
                  route_proxy_sites: "geosite:youtube",
                  route_proxy_ip: "198.51.100.7",
                  route_block_sites: "ads.example",
                  route_block_ip: "203.0.113.0/24",
                });
              }
              out.push(buildConnectOptions(new MemoryStorage(stored)));
            }
    return out;
  }

  it("the committed fixture holds every shape the interface builds", () => {
    const text = `${JSON.stringify(everyShape(), null, 1)}\n`;
    if (process.env.BRINDLEMAR_WRITE_CONTRACT === "1") writeFileSync(fixture, text);
    expect(readFileSync(fixture, "utf8")).toBe(text);
  });
});
