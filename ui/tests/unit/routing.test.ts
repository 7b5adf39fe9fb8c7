import { afterEach, describe, expect, it } from "vitest";
import {
  applyRouting,
  importRoutingProfile,
  resetRouting,
  watchProviderRouting,
  type RoutingDeps,
} from "../../src/routing/apply";
import { parseRoutingProfile, type RoutingProfile } from "../../src/routing/profile";
import { getToast, hideToast } from "../../src/lib/toast";
import { readSettingNow } from "../../src/settings/settings";
import { patch, type AppModel, type ConnectionStatus } from "../../src/state/app";
import { modelWith, record } from "./subscription-fakes";
import { DEFAULT_ROUTING } from "./connect-options-fixture";

function base64Url(text: string): string {
  return Buffer.from(text, "utf8").toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// Every field of a profile that names none.
const DEFAULTS: RoutingProfile = DEFAULT_ROUTING;

const SAMPLE = { DirectSites: ["a.ru", " b.ru "], BlockIp: ["10.0.0.0/8"], GlobalProxy: "false", DomainStrategy: "AsIs" };

describe("parseRoutingProfile", () => {
  const cases: { name: string; text: string | null | undefined; expected: Partial<RoutingProfile> | undefined; absent?: string[] }[] = [
    { name: "nothing", text: undefined, expected: undefined },
    { name: "an empty text", text: "", expected: undefined },
    { name: "blanks", text: "   ", expected: undefined },
    { name: "a JSON number", text: "5", expected: undefined },
    { name: "a JSON text", text: '"x"', expected: undefined },
    { name: "not JSON and not base64 of JSON", text: "hello world", expected: undefined },
    { name: "an empty list gives the defaults", text: "[]", expected: DEFAULTS },
    { name: "an object without keys gives the defaults", text: "{}", expected: DEFAULTS },
    { name: "plain JSON", text: JSON.stringify(SAMPLE), expected: { directSites: ["a.ru", "b.ru"], blockIp: ["10.0.0.0/8"], globalProxy: false, domainStrategy: "AsIs" } },
    { name: "URL-safe base64 without padding", text: base64Url(JSON.stringify(SAMPLE)), expected: { directSites: ["a.ru", "b.ru"], globalProxy: false } },
    { name: "after routing/onadd/ with a leading slash", text: `happ://routing/onadd//${base64Url(JSON.stringify(SAMPLE))}`, expected: { blockIp: ["10.0.0.0/8"] } },
    { name: "after routing/add/ as JSON", text: `brindlemar://routing/add/${JSON.stringify({ proxySites: ["x.io"] })}`, expected: { proxySites: ["x.io"] } },
    { name: "GlobalProxy \"1\" is on", text: '{"GlobalProxy":"1"}', expected: { globalProxy: true } },
    { name: "GlobalProxy 1 is off", text: '{"GlobalProxy":1}', expected: { globalProxy: false } },
    { name: "GlobalProxy null defers to globalProxy true", text: '{"GlobalProxy":null,"globalProxy":true}', expected: { globalProxy: true } },
    { name: "GlobalProxy false is off", text: '{"GlobalProxy":false,"globalProxy":true}', expected: { globalProxy: false } },
    { name: "a lower-case strategy is not taken", text: '{"DomainStrategy":"iponDemand"}', expected: { domainStrategy: "IPIfNonMatch" } },
    { name: "IPOnDemand is taken", text: '{"domainStrategy":"IPOnDemand"}', expected: { domainStrategy: "IPOnDemand" } },
    { name: "an empty strategy falls to the camelCase key", text: '{"DomainStrategy":"","domainStrategy":"AsIs"}', expected: { domainStrategy: "AsIs" } },
    { name: "a route order is kept as given", text: '{"RouteOrder":"direct-proxy-block"}', expected: { routeOrder: "direct-proxy-block" } },
    { name: "a list given as one text is empty", text: '{"DirectSites":"a.ru"}', expected: { directSites: [] } },
    { name: "empty entries are dropped", text: '{"directSites":["", " a.ru ", "   "]}', expected: { directSites: ["a.ru"] } },
    {
      name: "PascalCase list keys first",
      text: JSON.stringify({
        DirectSites: ["P"], directSites: ["c"], DirectIp: ["P"], directIp: ["c"], ProxySites: ["P"], proxySites: ["c"],
        ProxyIp: ["P"], proxyIp: ["c"], BlockSites: ["P"], blockSites: ["c"], BlockIp: ["P"], blockIp: ["c"],
      }),
      expected: { directSites: ["P"], directIp: ["P"], proxySites: ["P"], proxyIp: ["P"], blockSites: ["P"], blockIp: ["P"] },
    },
    {
      name: "a null list defers, an empty one not",
      text: '{"DirectSites":null,"directSites":["c"],"BlockIp":[],"blockIp":["c"]}',
      expected: { directSites: ["c"], blockIp: [] },
    },
    {
      name: "strategy and order: PascalCase first",
      text: '{"DomainStrategy":"IPOnDemand","domainStrategy":"AsIs","RouteOrder":"direct-block-proxy","routeOrder":"proxy-direct-block"}',
      expected: { domainStrategy: "IPOnDemand", routeOrder: "direct-block-proxy" },
    },
    {
      name: "geo: Geoipurl, geoipUrl, GeoipUrl",
      text: '{"Geoipurl":"https://a/ip","geoipUrl":"https://b/ip","geositeUrl":"https://b/site","GeositeUrl":"https://c/site"}',
      expected: { geoipUrl: "https://a/ip", geositeUrl: "https://b/site" },
    },
    { name: "a geo address without http is none", text: '{"Geoipurl":"ftp://x/geoip.dat","geositeUrl":5}', expected: {}, absent: ["geoipUrl", "geositeUrl"] },
    { name: "a geo address is trimmed", text: '{"Geoipurl":" https://x/geoip.dat ","GeositeUrl":"HTTP://x/site.dat"}', expected: { geoipUrl: "https://x/geoip.dat", geositeUrl: "HTTP://x/site.dat" } },
  ];
  it.each(cases)("$name", ({ text, expected, absent = [] }) => {
    const parsed = parseRoutingProfile(text);
    if (expected === undefined) expect(parsed).toBeUndefined();
    else expect(parsed).toMatchObject(expected);
    for (const key of absent) expect(parsed).not.toHaveProperty(key);
  });
});

interface Harness {
  app: AppModel;
  deps: RoutingDeps;
  /** The routing settings local storage held at each reconnect. */
  reconnects: string[][];
}

function harness(status: ConnectionStatus = "disconnected", stored: Record<string, string> = {}): Harness {
  const app = modelWith(stored);
  patch(app, { status });
  const reconnects: string[][] = [];
  return {
    app,
    reconnects,
    deps: {
      app,
      startConnection: () => reconnects.push([readSettingNow(app.storage, "route_direct_sites"), readSettingNow(app.storage, "route_order")]),
    },
  };
}

afterEach(() => hideToast());

describe("applying and importing", () => {
  it("stores an import in local storage and the settings, one entry per line, and counts its rules", () => {
    const h = harness();
    const payload = JSON.stringify({ DirectSites: ["a.ru", "b.ru", "c.ru"], BlockIp: ["1.1.1.1", "2.2.2.2"], GlobalProxy: false });
    expect(importRoutingProfile(h.deps, payload)).toBe(true);
    expect(h.app.storage.getItem("route_direct_sites")).toBe("a.ru\nb.ru\nc.ru");
    expect(h.app.storage.getItem("route_block_ip")).toBe("1.1.1.1\n2.2.2.2");
    expect(h.app.storage.getItem("route_global_proxy")).toBe("false");
    expect(h.app.storage.getItem("route_proxy_sites")).toBe("");
    expect(h.app.settings.get()).toMatchObject({ route_direct_sites: "a.ru\nb.ru\nc.ru", route_global_proxy: false });
    expect(getToast()).toEqual({ text: "Роутинг импортирован (5 правил)", kind: "info" });
    expect(h.reconnects).toEqual([]);
  });

  const imports: { name: string; payload: string; language: string; ok: boolean; toast: { text: string; kind: string } }[] = [
    { name: "an empty list counts 0 rules", payload: "[]", language: "en", ok: true, toast: { text: "Routing imported (0 rules)", kind: "info" } },
    { name: "a number does not parse", payload: "5", language: "en", ok: false, toast: { text: "Couldn't parse routing", kind: "error" } },
    { name: "a number does not parse (Russian)", payload: "5", language: "ru", ok: false, toast: { text: "Не удалось разобрать роутинг", kind: "error" } },
  ];
  it.each(imports)("$name", ({ payload, language, ok, toast }) => {
    const h = harness("disconnected", { language, route_order: "direct-block-proxy" });
    expect(importRoutingProfile(h.deps, payload)).toBe(ok);
    expect(getToast()).toEqual(toast);
    expect(h.app.storage.getItem("route_order")).toBe(ok ? "block-proxy-direct" : "direct-block-proxy");
  });

  const statuses: { status: ConnectionStatus; reconnects: string[][] }[] = [
    { status: "connected", reconnects: [["x.ru", "proxy-direct-block"]] },
    { status: "connecting", reconnects: [["x.ru", "proxy-direct-block"]] },
    { status: "disconnected", reconnects: [] },
    { status: "error", reconnects: [] },
  ];
  it.each(statuses)("importing while $status reconnects with the new settings only when connected or connecting", ({ status, reconnects }) => {
    const h = harness(status);
    importRoutingProfile(h.deps, JSON.stringify({ directSites: ["x.ru"], routeOrder: "proxy-direct-block" }));
    expect(h.reconnects).toEqual(reconnects);
  });

  it("reset stores the defaults and says so", () => {
    const h = harness("disconnected", { language: "en" });
    applyRouting(h.deps, { ...DEFAULTS, directSites: ["a.ru"], globalProxy: false, domainStrategy: "AsIs" }, false);
    expect(getToast().text).toBeNull();
    resetRouting(h.deps);
    expect(h.app.settings.get()).toMatchObject({ route_direct_sites: "", route_global_proxy: true, route_domain_strategy: "IPIfNonMatch", route_order: "block-proxy-direct" });
    expect(h.app.storage.getItem("route_global_proxy")).toBe("true");
    expect(getToast()).toEqual({ text: "Routing disabled (rules cleared)", kind: "info" });
  });
});

describe("the provider rule", () => {
  const A = JSON.stringify({ DirectSites: ["a.ru"] });
  const B = JSON.stringify({ DirectSites: ["b.ru"] });
  const subs = [record("a", "https://a", { routing: A }), record("b", "https://b", { routing: B }), record("n", "https://n"), record("bad", "https://bad", { routing: "not a profile" })];

  // Connected, so that every application restarts the connection and shows in `reconnects`.
  function providerHarness() {
    const h = harness("connected");
    patch(h.app, { subscriptions: subs, activeSubId: "a" });
    return { ...h, applied: () => h.reconnects.map((r) => r[0]) };
  }

  it("applies once at start and again on every switch, A → B → A", () => {
    const h = providerHarness();
    const stop = watchProviderRouting(h.deps);
    expect(h.applied()).toEqual(["a.ru"]);
    patch(h.app, { activeSubId: "b" });
    patch(h.app, { activeSubId: "a" });
    expect(h.applied()).toEqual(["a.ru", "b.ru", "a.ru"]);
    expect(h.app.settings.get().route_direct_sites).toBe("a.ru");
    expect(getToast().text).toBeNull();
    stop();
  });

  it("ignores unchanged pairs, missing and unreadable texts, and applies a changed text", () => {
    const h = providerHarness();
    const stop = watchProviderRouting(h.deps);
    patch(h.app, { busy: true });
    patch(h.app, { activeSubId: "n" });
    patch(h.app, { activeSubId: "bad" });
    expect(h.applied()).toEqual(["a.ru"]);
    // Back to A, the last applied pair: nothing to do.
    patch(h.app, { activeSubId: "a" });
    expect(h.applied()).toEqual(["a.ru"]);
    // A refresh brings a different text: applied again.
    patch(h.app, { subscriptions: [record("a", "https://a", { routing: JSON.stringify({ DirectSites: ["c.ru"] }) })] });
    expect(h.applied()).toEqual(["a.ru", "c.ru"]);
    stop();
  });

  it("a reset does not clear the memory; the next start applies the profile again", () => {
    const h = providerHarness();
    const stop = watchProviderRouting(h.deps);
    resetRouting(h.deps);
    patch(h.app, { subscriptions: [...subs] });
    expect(h.app.settings.get().route_direct_sites).toBe("");
    stop();
    const restarted = watchProviderRouting(h.deps);
    expect(h.app.settings.get().route_direct_sites).toBe("a.ru");
    restarted();
  });
});
