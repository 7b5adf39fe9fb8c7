import { describe, expect, it } from "vitest";
import {
  createSettingsStore,
  defaultSettings,
  readSettingNow,
  type SettingKey,
} from "../../src/settings/settings";
import { MemoryStorage } from "./memory-storage";

// The keys each write pass stores.
const GROUP_A = ["language", "theme", "send_hwid"];
const GROUP_B = [
  "connect_on_launch", "update_on_open", "ping_on_launch", "server_sort", "allow_lan", "custom_ua", "kill_switch",
  "auto_reconnect", "ip_pref", "ping_type", "fragment", "frag_packets", "frag_length", "frag_interval", "mux",
  "tunnel_mode", "tun_only_selected", "tun_apps", "route_global_proxy", "route_domain_strategy", "route_order",
  "route_direct_sites", "route_direct_ip", "route_proxy_sites", "route_proxy_ip", "route_block_sites",
  "route_block_ip", "auto_update",
];

// Every setting as it reads with nothing stored.
const DEFAULTS = {
  language: "ru",
  theme: "dark",
  send_hwid: true,
  connect_on_launch: false,
  update_on_open: false,
  ping_on_launch: false,
  server_sort: "none",
  allow_lan: false,
  custom_ua: "",
  kill_switch: false,
  auto_reconnect: false,
  ip_pref: "auto",
  ping_type: "tcp",
  fragment: false,
  frag_packets: "1-3",
  frag_length: "50-100",
  frag_interval: "10-20",
  mux: false,
  tunnel_mode: "proxy",
  tun_only_selected: false,
  tun_apps: [],
  route_global_proxy: true,
  route_domain_strategy: "IPIfNonMatch",
  route_order: "block-proxy-direct",
  route_direct_sites: "",
  route_direct_ip: "",
  route_proxy_sites: "",
  route_proxy_ip: "",
  route_block_sites: "",
  route_block_ip: "",
  auto_update: true,
};

function readAll(stored: Record<string, string>) {
  const store = createSettingsStore(new MemoryStorage(stored));
  store.completeRead();
  return store.get();
}

describe("settings read rules", () => {
  it("nothing stored reads as the defaults", () => {
    expect(readAll({})).toEqual(DEFAULTS);
    expect(defaultSettings()).toEqual(DEFAULTS);
  });

  it.each<[string, Record<string, string>, SettingKey, unknown]>([
    ["off switch needs exactly true", { kill_switch: "yes" }, "kill_switch", false],
    ["off switch on", { kill_switch: "true" }, "kill_switch", true],
    ["off switch missing", {}, "mux", false],
    ["on switch off only for false", { send_hwid: "0" }, "send_hwid", true],
    ["on switch off", { send_hwid: "false" }, "send_hwid", false],
    ["on switch missing", {}, "auto_update", true],
    ["on switch route_global_proxy", { route_global_proxy: "False" }, "route_global_proxy", true],
    ["ping type is case-sensitive", { ping_type: "HEAD" }, "ping_type", "tcp"],
    ["ping type head", { ping_type: "head" }, "ping_type", "head"],
    ["ping type get", { ping_type: "get" }, "ping_type", "get"],
    ["sort outside the choice", { server_sort: "latency" }, "server_sort", "none"],
    ["sort by name", { server_sort: "name" }, "server_sort", "name"],
    ["ip preference", { ip_pref: "ipv6" }, "ip_pref", "ipv6"],
    ["ip preference outside", { ip_pref: "IPv4" }, "ip_pref", "auto"],
    ["domain strategy", { route_domain_strategy: "AsIs" }, "route_domain_strategy", "AsIs"],
    ["domain strategy outside", { route_domain_strategy: "asis" }, "route_domain_strategy", "IPIfNonMatch"],
    ["tunnel mode tun", { tunnel_mode: "tun" }, "tunnel_mode", "tun"],
    ["tunnel mode other", { tunnel_mode: "TUN" }, "tunnel_mode", "proxy"],
    ["empty route order gives default", { route_order: "" }, "route_order", "block-proxy-direct"],
    ["route order kept", { route_order: "direct-proxy-block" }, "route_order", "direct-proxy-block"],
    ["frag packets default", {}, "frag_packets", "1-3"],
    ["frag length empty", { frag_length: "" }, "frag_length", "50-100"],
    ["frag interval default", {}, "frag_interval", "10-20"],
    ["language missing", {}, "language", "ru"],
    ["language empty", { language: "" }, "language", "ru"],
    ["language other kept as stored", { language: "de" }, "language", "de"],
    ["theme missing", {}, "theme", "dark"],
    ["theme light", { theme: "light" }, "theme", "light"],
    ["custom ua free text", { custom_ua: " ua/1 " }, "custom_ua", " ua/1 "],
    ["tun apps", { tun_apps: '["a","b"]' }, "tun_apps", ["a", "b"]],
    ["tun apps not JSON", { tun_apps: "a,b" }, "tun_apps", []],
    ["tun apps not an array", { tun_apps: '{"a":1}' }, "tun_apps", []],
    ["tun apps drops non-texts", { tun_apps: '["a",1,null]' }, "tun_apps", ["a"]],
    ["legacy direct_domains when missing", { direct_domains: "x.ru" }, "route_direct_sites", "x.ru"],
    ["empty new key ignores legacy", { route_direct_sites: "", direct_domains: "x.ru" }, "route_direct_sites", ""],
    ["legacy blocked_domains", { blocked_domains: "ads.com" }, "route_block_sites", "ads.com"],
    ["route list kept", { route_proxy_ip: "1.1.1.1\n8.8.8.8" }, "route_proxy_ip", "1.1.1.1\n8.8.8.8"],
  ])("%s", (_name, stored, key, expected) => {
    expect(readAll(stored)[key]).toEqual(expected);
    expect(readSettingNow(new MemoryStorage(stored), key)).toEqual(expected);
  });
});

describe("settings writes", () => {
  it("reads every key before writing anything, then writes both groups once", () => {
    const storage = new MemoryStorage({ kill_switch: "true", route_order: "x", language: "en" });
    const store = createSettingsStore(storage);
    store.update({ mux: true });
    expect(storage.writes).toEqual([]);
    store.completeRead();
    expect(storage.map.get("kill_switch")).toBe("true");
    expect(storage.map.get("route_order")).toBe("x");
    expect(storage.map.get("language")).toBe("en");
    // The change made before the read pass survives it.
    expect(storage.map.get("mux")).toBe("true");
    expect(new Set(storage.writes)).toEqual(new Set([...GROUP_A, ...GROUP_B, "-active_node_id"]));
  });

  it("a legacy list reaches the new key and the legacy key stays", () => {
    const storage = new MemoryStorage({ direct_domains: "x.ru", active_node_id: "n1" });
    createSettingsStore(storage).completeRead();
    expect(storage.map.get("route_direct_sites")).toBe("x.ru");
    expect(storage.map.get("direct_domains")).toBe("x.ru");
    expect(storage.map.has("active_node_id")).toBe(false);
  });

  it.each<[string, Partial<ReturnType<typeof defaultSettings>>, string[]]>([
    ["one switch of group B rewrites all of group B", { kill_switch: true }, GROUP_B],
    ["the language rewrites group A", { language: "en" }, [...GROUP_A, "-active_node_id"]],
    ["the HWID switch rewrites group A", { send_hwid: false }, [...GROUP_A, "-active_node_id"]],
    ["an unchanged value writes nothing", { mux: false }, []],
  ])("%s", (_name, change, written) => {
    const storage = new MemoryStorage();
    const store = createSettingsStore(storage);
    store.completeRead();
    storage.writes.length = 0;
    store.update(change);
    expect(new Set(storage.writes)).toEqual(new Set(written));
  });

  it("stores switches as true/false, tun_apps as JSON and the rest as text", () => {
    const storage = new MemoryStorage();
    const store = createSettingsStore(storage);
    store.completeRead();
    store.update({ fragment: true, tun_apps: ["Telegram", "Safari"], ip_pref: "ipv4", custom_ua: "x" });
    expect(storage.map.get("fragment")).toBe("true");
    expect(storage.map.get("mux")).toBe("false");
    expect(storage.map.get("tun_apps")).toBe('["Telegram","Safari"]');
    expect(storage.map.get("ip_pref")).toBe("ipv4");
    expect(storage.map.get("custom_ua")).toBe("x");
  });
});

describe("resetSettings", () => {
  it("restores the reset list and keeps TUN choices, theme and language", () => {
    const stored = {
      tunnel_mode: "tun",
      tun_only_selected: "true",
      tun_apps: '["a"]',
      theme: "light",
      language: "en",
      kill_switch: "true",
      send_hwid: "false",
      server_sort: "ping",
      route_direct_sites: "a.ru",
      route_block_ip: "1.2.3.4",
      route_domain_strategy: "AsIs",
      route_global_proxy: "false",
      frag_packets: "2-4",
      custom_ua: "x",
      auto_update: "false",
      connect_on_launch: "true",
      update_on_open: "true",
      ping_on_launch: "true",
      allow_lan: "true",
      auto_reconnect: "true",
      ip_pref: "ipv6",
      ping_type: "head",
      fragment: "true",
      frag_length: "1-2",
      frag_interval: "5-6",
      mux: "true",
      route_order: "direct-proxy-block",
      route_direct_ip: "10.0.0.0/8",
      route_proxy_sites: "p.example",
      route_proxy_ip: "9.9.9.9",
    };
    const storage = new MemoryStorage(stored);
    const store = createSettingsStore(storage);
    store.completeRead();
    store.reset();
    const s = store.get();
    expect(s).toEqual({
      ...DEFAULTS,
      tunnel_mode: "tun",
      tun_only_selected: true,
      tun_apps: ["a"],
      theme: "light",
      language: "en",
    });
    expect(storage.map.get("route_direct_sites")).toBe("");
    expect(storage.map.get("route_domain_strategy")).toBe("IPIfNonMatch");
    expect(storage.map.get("send_hwid")).toBe("true");
    expect(storage.map.get("tunnel_mode")).toBe("tun");
  });
});
