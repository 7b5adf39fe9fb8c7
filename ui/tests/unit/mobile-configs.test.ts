import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { JsonObject, NodeRecord } from "../../src/model/node";
import {
  buildMobileXrayConfig,
  needsXrayCore,
  type MobileXrayOptions,
} from "../../src/config/mobileXray";
import {
  buildMobileTunConfig,
  singboxOutboundFromNode,
  singboxOutboundFromXray,
  type MobileTunRequest,
} from "../../src/config/mobileSingbox";
import { DEFAULT_ROUTING, STORED_DEFAULTS } from "./connect-options-fixture";

const ID = "b831381d-6324-4d53-ad4f-8cda48b30811";

function golden(folder: string, name: string): unknown {
  return JSON.parse(readFileSync(resolve(import.meta.dirname, "../golden", folder, `${name}.json`), "utf8"));
}

function record(type: string, rawLink: string, extra: Partial<NodeRecord> = {}): NodeRecord {
  return { id: "0", name: "n", type, rawLink, ...extra };
}

function vmessLink(json: object): string {
  return `vmess://${btoa(JSON.stringify(json))}`;
}


const SAVED_OUTBOUND: JsonObject = {
  protocol: "vless",
  tag: "main",
  settings: { vnext: [{ address: "pv.example.com", port: 443, users: [{ id: ID, encryption: "none" }] }] },
  streamSettings: {
    network: "ws",
    security: "tls",
    tlsSettings: { serverName: "pv.example.com" },
    wsSettings: { path: "/p" },
    sockopt: { mark: 255, tcpFastOpen: true, interface: "eth0" },
  },
};

describe("golden mobile Xray documents (ports 10853 and 10854, as the mobile flow builds them)", () => {
  it.each<[string, NodeRecord, number, MobileXrayOptions]>([
    [
      "vmess_ws_tls",
      record(
        "vmess",
        vmessLink({
          v: "2",
          ps: "WS",
          add: "vm.example.com",
          port: "8443",
          id: ID,
          aid: "0",
          net: "ws",
          path: "/ray",
          host: "cdn.example.com",
          tls: "tls",
          sni: "sni.example.com",
        }),
      ),
      0,
      { ...STORED_DEFAULTS, serverIp: "203.0.113.10" },
    ],
    [
      "vless_tcp_tls_options",
      record("vless", `vless://${ID}@Vl.Example.com:443?security=tls&sni=sni.example.com&fp=firefox#V`),
      10085,
      {
        ipPref: "ipv4",
        mux: true,
        fragment: { packets: "tlshello", length: "", interval: "5-10" },
        routing: {
          ...DEFAULT_ROUTING,
          domainStrategy: "AsIs",
          routeOrder: "direct-block-proxy",
          directSites: ["example.ru"],
          directIp: ["192.0.2.0/24"],
          proxyIp: ["198.51.100.7"],
          blockSites: ["ads.example"],
        },
      },
    ],
    [
      "trojan_ws",
      record("trojan", "trojan://pa%2Fss%40word@tr.example.com:8443?type=ws&path=%2Fws&host=cdn.example.com#T"),
      0,
      STORED_DEFAULTS,
    ],
    [
      "shadowsocks",
      record("shadowsocks", `ss://${btoa("aes-128-gcm:secret")}@ss.example.com:8388#S`),
      0,
      { ...STORED_DEFAULTS, ipPref: "ipv6", routing: { ...DEFAULT_ROUTING, globalProxy: false } },
    ],
    [
      "saved_outbound_provider_routing",
      record("vless", "", {
        outbound: SAVED_OUTBOUND,
        providerDns: { servers: ["1.1.1.1"] },
        providerRouting: {
          domainStrategy: "AsIs",
          rules: [
            { domain: ["full:internal.example"], outboundTag: "direct" },
            { type: "field", ip: ["100.64.0.0/10"], outboundTag: "block" },
          ],
        },
      }),
      0,
      { ...STORED_DEFAULTS, fragment: { packets: "", length: "", interval: "" }, serverIp: "198.51.100.20" },
    ],
    [
      "vless_reality",
      record("vless", `vless://${ID}@re.example.com?security=reality&sni=www.example.com&pbk=PUBKEY&sid=ab12&type=tcp&headerType=none`),
      0,
      STORED_DEFAULTS,
    ],
    [
      "vless_xhttp",
      record(
        "vless",
        `vless://${ID}@xh.example.com:443?type=xhttp&security=tls&path=%2Fx&mode=packet-up&extra=${encodeURIComponent('{"xPaddingBytes":"100-1000"}')}`,
      ),
      0,
      STORED_DEFAULTS,
    ],
  ])("%s", (name, node, apiPort, options) => {
    expect(buildMobileXrayConfig(node, 10853, 10854, "127.0.0.1", apiPort, options)).toStrictEqual(
      golden("mobile-xray", name),
    );
  });

  it("leaves the node's saved outbound untouched", () => {
    const before = structuredClone(SAVED_OUTBOUND);
    buildMobileXrayConfig(record("vless", "", { outbound: SAVED_OUTBOUND }), 1, 2, "127.0.0.1", 0, {
      fragment: { packets: "", length: "", interval: "" },
      mux: true,
      serverIp: "192.0.2.1",
    });
    expect(SAVED_OUTBOUND).toStrictEqual(before);
  });
});

const SAVED_TROJAN: JsonObject = { protocol: "trojan", settings: { servers: [{ address: "pt.example", port: 443, password: "pw" }] } };

/** The saved vless outbound with other stream settings. */
function saved(stream: JsonObject): NodeRecord {
  const outbound = { ...SAVED_OUTBOUND, streamSettings: { ...(SAVED_OUTBOUND.streamSettings as JsonObject), ...stream } };
  return record("vless", "", { outbound });
}

describe("buildMobileXrayConfig outbound details", () => {
  const proxy = (node: NodeRecord, options: MobileXrayOptions = {}) =>
    (buildMobileXrayConfig(node, 10853, 10854, "127.0.0.1", 0, options).outbounds as JsonObject[])[0];
  const stream = (node: NodeRecord) => proxy(node).streamSettings as JsonObject;
  const server = (node: NodeRecord) => {
    const settings = proxy(node).settings as JsonObject;
    return ((settings.vnext ?? settings.servers) as JsonObject[])[0];
  };

  it.each<[string, () => unknown, unknown]>([
    ["vless without a port uses 443", () => server(record("vless", `vless://${ID}@h.example`)).port, 443],
    ["vless port 80 kept", () => server(record("vless", `vless://${ID}@h.example:80`)).port, 80],
    [
      "vless flow kept only with vision",
      () => (server(record("vless", `vless://${ID}@h?flow=xtls-rprx-vision`)).users as JsonObject[])[0].flow,
      "xtls-rprx-vision",
    ],
    ["vless other flow dropped", () => "flow" in (server(record("vless", `vless://${ID}@h?flow=xtls-rprx-direct`)).users as JsonObject[])[0], false],
    ["vless grpc", () => stream(record("vless", `vless://${ID}@h?type=grpc&serviceName=svc`)).grpcSettings, { serviceName: "svc" }],
    [
      "vless ws without host",
      () => stream(record("vless", `vless://${ID}@h?type=ws`)).wsSettings,
      { path: "/", headers: { Host: "" } },
    ],
    ["vless tcp header type", () => stream(record("vless", `vless://${ID}@h?headerType=http`)).tcpSettings, { header: { type: "http" } }],
    ["vless xhttp defaults", () => stream(record("vless", `vless://${ID}@h?type=xhttp`)).xhttpSettings, { host: "", path: "/", mode: "auto" }],
    ["trojan without security gets TLS", () => stream(record("trojan", "trojan://pw@t.example")).tlsSettings, { serverName: "t.example", fingerprint: "chrome" }],
    ["trojan security none", () => "tlsSettings" in stream(record("trojan", "trojan://pw@t.example?security=none")), false],
    ["trojan has no tcp settings", () => "tcpSettings" in stream(record("trojan", "trojan://pw@t.example")), false],
    ["trojan password percent-decoded", () => server(record("trojan", "trojan://a%25b%3Ac@t")).password, "a%b:c"],
    ["trojan password with a literal percent sign", () => server(record("trojan", "trojan://100%pure@t")).password, "100%pure"],
    ["trojan password with a percent sign before one hex digit", () => server(record("trojan", "trojan://50%A@t")).password, "50%A"],
    ["trojan password whose escapes are not UTF-8", () => server(record("trojan", "trojan://%E0%A4%A@h")).password, "\uFFFD%A"],
    ["trojan sing-box password with a literal percent sign", () => singboxOutboundFromNode(record("trojan", "trojan://100%pure@t")).password, "100%pure"],
    ["shadowsocks user part with a literal percent sign", () => server(record("shadowsocks", "ss://aes-128-gcm:p%w@s:1")).password, "p%w"],
    ["trojan without a port uses 443", () => server(record("trojan", "trojan://pw@t")).port, 443],
    ["shadowsocks without a port has none", () => "port" in server(record("shadowsocks", `ss://${btoa("aes-256-gcm:x")}@s`)), false],
    ["shadowsocks empty method", () => server(record("shadowsocks", `ss://${btoa(":pw")}@s:1`)).method, "aes-256-gcm"],
    ["shadowsocks without a colon", () => server(record("shadowsocks", `ss://${btoa("chacha20-ietf-poly1305")}@s:1`)).password, ""],
    ["shadowsocks plain user and password", () => server(record("shadowsocks", "ss://aes-128-gcm:pw@s:1")).password, "pw"],
    ["shadowsocks percent-encoded base64", () => server(record("shadowsocks", `ss://${encodeURIComponent(btoa("m:p=="))}@s:1`)).password, "p=="],
    [
      "vmess defaults",
      () => stream(record("vmess", vmessLink({ add: "v", port: 1, id: ID }))),
      { network: "tcp", security: "none" },
    ],
    ["vmess kcp", () => stream(record("vmess", vmessLink({ add: "v", port: 1, id: ID, net: "kcp" }))).kcpSettings, { header: { type: "none" } }],
    ["vmess grpc", () => stream(record("vmess", vmessLink({ add: "v", port: 1, id: ID, net: "grpc", path: "g" }))).grpcSettings, { serviceName: "g" }],
    [
      "vmess ws host defaults to the address",
      () => stream(record("vmess", vmessLink({ add: "v.example", port: 1, id: ID, net: "ws" }))).wsSettings,
      { path: "/", headers: { Host: "v.example" } },
    ],
    [
      "vmess tls server name defaults to the address",
      () => stream(record("vmess", vmessLink({ add: "v.example", port: 1, id: ID, tls: "tls" }))).tlsSettings,
      { serverName: "v.example" },
    ],
    ["vmess text port read as a number", () => server(record("vmess", vmessLink({ add: "v", port: "8443", id: ID }))).port, 8443],
    ["vmess kcp header type", () => stream(record("vmess", vmessLink({ add: "v", port: 1, id: ID, net: "kcp", type: "srtp" }))).kcpSettings, { header: { type: "srtp" } }],
    ["vmess alterId from aid", () => (server(record("vmess", vmessLink({ add: "v", port: 1, id: ID, aid: "64" }))).users as JsonObject[])[0].alterId, 64],
    [
      "vmess empty fields take their defaults",
      () => stream(record("vmess", vmessLink({ add: "v.example", port: 1, id: ID, net: "", tls: "tls", sni: "" }))),
      { network: "tcp", security: "tls", tlsSettings: { serverName: "v.example" } },
    ],
    ["vless without security", () => stream(record("vless", `vless://${ID}@h`)).security, "none"],
    ["vless reality spiderX", () => (stream(record("vless", `vless://${ID}@h?security=reality&pbk=k&spx=%2Fx`)).realitySettings as JsonObject).spiderX, "/x"],
    ["vless xhttp host", () => (stream(record("vless", `vless://${ID}@h?type=xhttp&host=x.example`)).xhttpSettings as JsonObject).host, "x.example"],
    [
      "a saved outbound keeps the dialerProxy of its sockopt",
      () => (proxy(saved({ sockopt: { dialerProxy: "chain", mark: 1 } })).streamSettings as JsonObject).sockopt,
      { dialerProxy: "chain" },
    ],
    ["a saved outbound's sockopt of other members only is removed", () => "sockopt" in (proxy(saved({ sockopt: { mark: 255 } })).streamSettings as JsonObject), false],
    [
      "serverIp replaces the server address of a saved trojan outbound",
      () => ((proxy(record("trojan", "", { outbound: SAVED_TROJAN }), { serverIp: "203.0.113.9" }).settings as JsonObject).servers as JsonObject[])[0].address,
      "203.0.113.9",
    ],
    [
      "fragment on a saved outbound without stream settings",
      () => proxy(record("trojan", "", { outbound: SAVED_TROJAN }), { fragment: { packets: "", length: "", interval: "" } }).streamSettings,
      { sockopt: { dialerProxy: "fragment" } },
    ],
    [
      "vmess URL-safe base64 without padding",
      () => server(record("vmess", `vmess://${btoa(JSON.stringify({ add: "v?>", port: 7, id: ID })).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "")}`)).address,
      "v?>",
    ],
  ])("%s", (_name, pick, expected) => {
    expect(pick()).toStrictEqual(expected);
  });

  const EXTRA_NOT_OBJECT = "XHTTP extra должен быть JSON-объектом";
  it.each<[string, NodeRecord, string]>([
    ["a provider configuration", record("xray", "", { providerConfig: { outbounds: [] } }), "Полный конфиг провайдера собирает только генератор build_xray_config"],
    [
      "a hysteria2 node",
      record("hysteria2", "hy2://pw@h"),
      "Hysteria2 требует ядра sing-box — этот протокол xray не поддерживает. Выберите сервер VLESS / VMess / Trojan / Shadowsocks.",
    ],
    ["a korvantide node", record("korvantide", ""), "Config generation for korvantide not yet implemented"],
    ["an xhttp extra that is not an object", record("vless", `vless://${ID}@h?type=xhttp&extra=%5B1%5D`), EXTRA_NOT_OBJECT],
    ["an xhttp extra that is not JSON", record("vless", `vless://${ID}@h?type=xhttp&extra=nope`), EXTRA_NOT_OBJECT],
  ])("fails for %s", (_name, node, message) => {
    expect(() => buildMobileXrayConfig(node)).toThrow(new Error(message));
  });

  it.each<[string, NodeRecord]>([
    ["vmess text that is not JSON", record("vmess", "vmess://bm90IGpzb24")],
    ["vmess JSON null", record("vmess", `vmess://${btoa("null")}`)],
    ["a vless link that is not a URL", record("vless", `vless://${ID}@h:99999`)],
  ])("fails with the reader's error for %s", (_name, node) => {
    expect(() => buildMobileXrayConfig(node)).toThrow();
  });

  it.each<[string, MobileXrayOptions, string]>([
    ["globalProxy false sends it direct", { routing: { ...DEFAULT_ROUTING, globalProxy: false } }, "direct"],
    ["globalProxy true sends it through the proxy", { routing: { ...DEFAULT_ROUTING, globalProxy: true } }, "proxy"],
    ["a routing record without globalProxy sends it through the proxy", { routing: { routeOrder: "block-proxy-direct" } }, "proxy"],
    ["no routing record sends it through the proxy", {}, "proxy"],
  ])("the catch-all rule: %s", (_name, options, outboundTag) => {
    const doc = buildMobileXrayConfig(record("vless", `vless://${ID}@h`), 1, 2, "127.0.0.1", 0, options);
    const rules = (doc.routing as JsonObject).rules as JsonObject[];
    expect(rules.at(-1)).toStrictEqual({ type: "field", network: "tcp,udp", outboundTag });
  });

  it.each<[string, string]>([
    ["AsIs", "AsIs"],
    ["IPIfNonMatch", "IPIfNonMatch"],
    ["IPOnDemand", "IPOnDemand"],
    ["UseIP", "IPIfNonMatch"],
    ["", "IPIfNonMatch"],
  ])("the domain strategy %s is sent as %s", (strategy, sent) => {
    const options = { routing: { ...DEFAULT_ROUTING, domainStrategy: strategy } } as MobileXrayOptions;
    const doc = buildMobileXrayConfig(record("vless", `vless://${ID}@h`), 1, 2, "127.0.0.1", 0, options);
    expect((doc.routing as JsonObject).domainStrategy).toBe(sent);
  });

  it("the routing order skips unknown group names", () => {
    const doc = buildMobileXrayConfig(record("vless", `vless://${ID}@h`), 1, 2, "127.0.0.1", 0, {
      routing: { ...DEFAULT_ROUTING, routeOrder: "proxy-bogus-block", proxySites: ["p"], blockIp: ["6.6.6.6"] },
    });
    const rules = (doc.routing as JsonObject).rules as JsonObject[];
    expect(rules.slice(1).map((r) => r.outboundTag)).toStrictEqual(["proxy", "block", "proxy"]);
  });

  it("a routing record without an order uses block, proxy, direct", () => {
    const doc = buildMobileXrayConfig(record("vless", `vless://${ID}@h`), 1, 2, "127.0.0.1", 0, {
      routing: { directIp: ["10.1.1.1"], proxySites: ["p"], blockSites: ["b"] },
    });
    const rules = (doc.routing as JsonObject).rules as JsonObject[];
    expect(rules.slice(1).map((r) => r.outboundTag)).toStrictEqual(["block", "proxy", "direct", "proxy"]);
  });

  it("a provider routing without a strategy uses IPIfNonMatch and keeps its balancers", () => {
    const balancers = [{ tag: "b", selector: ["proxy"] }];
    const doc = buildMobileXrayConfig(
      record("vless", `vless://${ID}@h`, { providerRouting: { rules: [], balancers, domainMatcher: "hybrid" } }),
    );
    expect(doc.routing).toMatchObject({ domainStrategy: "IPIfNonMatch", balancers, domainMatcher: "hybrid" });
  });

  it("the observatory sections come from the provider's observatory record", () => {
    const doc = buildMobileXrayConfig(
      record("vless", `vless://${ID}@h`, { providerObservatory: { observatory: { subjectSelector: ["proxy"] } } }),
    );
    expect(doc.observatory).toStrictEqual({ subjectSelector: ["proxy"] });
    expect("burstObservatory" in doc).toBe(false);
    const burst = buildMobileXrayConfig(
      record("vless", `vless://${ID}@h`, { providerObservatory: { burstObservatory: { subjectSelector: ["proxy"] } } }),
    );
    expect(burst.burstObservatory).toStrictEqual({ subjectSelector: ["proxy"] });
    expect("observatory" in burst).toBe(false);
  });
});

describe("needsXrayCore", () => {
  it.each<[string, Partial<NodeRecord>, boolean]>([
    ["a plain link node", {}, false],
    ["a provider configuration", { providerConfig: {} }, true],
    ["provider routing", { providerRouting: { rules: [] } }, true],
    ["provider DNS", { providerDns: {} }, true],
    ["xhttp in any letter case", { outbound: { streamSettings: { network: "XHTTP" } } }, true],
    ["a finalmask member", { outbound: { streamSettings: { network: "tcp", finalmask: null } } }, true],
    ["a ws outbound", { outbound: { streamSettings: { network: "ws" } } }, false],
    ["an outbound without stream settings", { outbound: { protocol: "vless" } }, false],
    ["stream settings without a network", { outbound: { streamSettings: { security: "tls" } } }, false],
  ])("%s", (_name, extra, expected) => {
    expect(needsXrayCore(record("vless", "", extra))).toBe(expected);
  });
});

describe("sing-box outbounds", () => {
  it.each<[string, JsonObject, JsonObject]>([
    [
      "vless reality with grpc",
      {
        protocol: "vless",
        settings: { vnext: [{ address: "a", port: 443, users: [{ id: ID, flow: "xtls-rprx-vision" }] }] },
        streamSettings: {
          network: "grpc",
          security: "reality",
          realitySettings: { serverName: "sni", fingerprint: "safari", publicKey: "pk", shortId: "s" },
          grpcSettings: { serviceName: "svc" },
        },
      },
      {
        type: "vless",
        tag: "proxy",
        server: "a",
        server_port: 443,
        uuid: ID,
        packet_encoding: "xudp",
        flow: "xtls-rprx-vision",
        tls: {
          enabled: true,
          server_name: "sni",
          utls: { enabled: true, fingerprint: "safari" },
          reality: { enabled: true, public_key: "pk", short_id: "s" },
        },
        transport: { type: "grpc", service_name: "svc" },
      },
    ],
    [
      "vmess tls insecure with ws",
      {
        protocol: "vmess",
        settings: { vnext: [{ address: "a", port: 8443, users: [{ id: ID, alterId: 2, security: "aes-128-gcm" }] }] },
        streamSettings: {
          network: "ws",
          security: "tls",
          tlsSettings: { serverName: "sni", allowInsecure: true },
          wsSettings: { path: "/w", headers: { Host: "cdn" } },
        },
      },
      {
        type: "vmess",
        tag: "proxy",
        server: "a",
        server_port: 8443,
        uuid: ID,
        security: "aes-128-gcm",
        alter_id: 2,
        tls: { enabled: true, server_name: "sni", insecure: true, utls: { enabled: true, fingerprint: "chrome" } },
        transport: { type: "ws", path: "/w", headers: { Host: "cdn" } },
      },
    ],
    [
      "vmess defaults, httpupgrade without host",
      {
        protocol: "vmess",
        settings: { vnext: [{ address: "a", port: 1, users: [{ id: ID }] }] },
        streamSettings: { network: "httpupgrade", httpupgradeSettings: {} },
      },
      {
        type: "vmess",
        tag: "proxy",
        server: "a",
        server_port: 1,
        uuid: ID,
        security: "auto",
        alter_id: 0,
        transport: { type: "httpupgrade", path: "/" },
      },
    ],
    [
      "trojan without TLS settings gets the default TLS",
      { protocol: "trojan", settings: { servers: [{ address: "t", port: 443, password: "pw" }] } },
      {
        type: "trojan",
        tag: "proxy",
        server: "t",
        server_port: 443,
        password: "pw",
        tls: { enabled: true, server_name: "t", utls: { enabled: true, fingerprint: "chrome" } },
      },
    ],
    [
      "shadowsocks",
      { protocol: "shadowsocks", settings: { servers: [{ address: "s", port: 8388, method: "m", password: "p" }] } },
      { type: "shadowsocks", tag: "proxy", server: "s", server_port: 8388, method: "m", password: "p" },
    ],
    [
      "httpupgrade takes its own path and host, not the ws ones",
      {
        protocol: "vmess",
        settings: { vnext: [{ address: "a", port: 1, users: [{ id: ID }] }] },
        streamSettings: {
          network: "httpupgrade",
          httpupgradeSettings: { path: "/u", host: "up.example" },
          wsSettings: { path: "/w", headers: { Host: "ws.example" } },
        },
      },
      {
        type: "vmess",
        tag: "proxy",
        server: "a",
        server_port: 1,
        uuid: ID,
        security: "auto",
        alter_id: 0,
        transport: { type: "httpupgrade", path: "/u", host: "up.example" },
      },
    ],
    [
      "vless tls without allowInsecure is checked; a flow other than vision is dropped",
      {
        protocol: "vless",
        settings: { vnext: [{ address: "a", port: 443, users: [{ id: ID, flow: "xtls-rprx-direct" }] }] },
        streamSettings: { security: "tls", tlsSettings: { serverName: "sni" } },
      },
      {
        type: "vless",
        tag: "proxy",
        server: "a",
        server_port: 443,
        uuid: ID,
        packet_encoding: "xudp",
        tls: { enabled: true, server_name: "sni", insecure: false, utls: { enabled: true, fingerprint: "chrome" } },
      },
    ],
    [
      "null stream settings read as none",
      { protocol: "shadowsocks", settings: { servers: [{ address: "s", port: 8388, method: "m", password: "p" }] }, streamSettings: null },
      { type: "shadowsocks", tag: "proxy", server: "s", server_port: 8388, method: "m", password: "p" },
    ],
  ])("from an Xray outbound: %s", (_name, xray, expected) => {
    expect(singboxOutboundFromXray(xray)).toStrictEqual(expected);
  });

  it("an unsupported Xray protocol fails", () => {
    expect(() => singboxOutboundFromXray({ protocol: "socks" })).toThrow("Android: протокол socks (из JSON-подписки) пока не поддержан");
  });

  it.each<[string, NodeRecord, JsonObject]>([
    [
      "vless link with reality and the default fingerprint",
      record("vless", `vless://${ID}@R.example?security=reality&pbk=pk&sid=s`),
      {
        type: "vless",
        tag: "proxy",
        server: "r.example",
        server_port: 443,
        uuid: ID,
        packet_encoding: "xudp",
        tls: {
          enabled: true,
          server_name: "r.example",
          utls: { enabled: true, fingerprint: "chrome" },
          reality: { enabled: true, public_key: "pk", short_id: "s" },
        },
      },
    ],
    [
      "trojan link: TLS by default, password decoded, IPv6 server without brackets",
      record("trojan", "trojan://p%40w@[2001:db8::5]:8443?sni=t.example&type=httpupgrade&host=h"),
      {
        type: "trojan",
        tag: "proxy",
        server: "2001:db8::5",
        server_port: 8443,
        password: "p@w",
        tls: { enabled: true, server_name: "t.example", insecure: false, utls: { enabled: true, fingerprint: "chrome" } },
        transport: { type: "httpupgrade", path: "/", host: "h" },
      },
    ],
    [
      "trojan link with security none",
      record("trojan", "trojan://pw@t:1?security=none"),
      { type: "trojan", tag: "proxy", server: "t", server_port: 1, password: "pw" },
    ],
    [
      "shadowsocks link without a port",
      record("shadowsocks", `ss://${btoa("aes-256-gcm:pw")}@s`),
      { type: "shadowsocks", tag: "proxy", server: "s", server_port: 443, method: "aes-256-gcm", password: "pw" },
    ],
    [
      "shadowsocks link whose user part has no method",
      record("shadowsocks", `ss://${btoa(":pw")}@s:1`),
      { type: "shadowsocks", tag: "proxy", server: "s", server_port: 1, method: "aes-256-gcm", password: "pw" },
    ],
    [
      "shadowsocks link whose user part has no password",
      record("shadowsocks", `ss://${btoa("chacha20-ietf-poly1305")}@s:1`),
      { type: "shadowsocks", tag: "proxy", server: "s", server_port: 1, method: "chacha20-ietf-poly1305", password: "" },
    ],
    [
      "vmess link: TLS name from host, ws transport",
      record("vmess", vmessLink({ add: "v", port: "0", id: ID, aid: 1, tls: "tls", host: "cdn", net: "ws", path: "/x" })),
      {
        type: "vmess",
        tag: "proxy",
        server: "v",
        server_port: 443,
        uuid: ID,
        security: "auto",
        alter_id: 1,
        tls: { enabled: true, server_name: "cdn", insecure: false },
        transport: { type: "ws", path: "/x", headers: { Host: "cdn" } },
      },
    ],
    [
      "vless link: vision flow, ws without a path, fingerprint and server name from the query",
      record("vless", `vless://${ID}@w.example:443?type=ws&host=cdn&security=tls&fp=firefox&sni=s.example&flow=xtls-rprx-vision`),
      {
        type: "vless",
        tag: "proxy",
        server: "w.example",
        server_port: 443,
        uuid: ID,
        packet_encoding: "xudp",
        flow: "xtls-rprx-vision",
        tls: { enabled: true, server_name: "s.example", insecure: false, utls: { enabled: true, fingerprint: "firefox" } },
        transport: { type: "ws", path: "/", headers: { Host: "cdn" } },
      },
    ],
    [
      "vless link: grpc service name",
      record("vless", `vless://${ID}@g:1?type=grpc&serviceName=svc`),
      { type: "vless", tag: "proxy", server: "g", server_port: 1, uuid: ID, packet_encoding: "xudp", transport: { type: "grpc", service_name: "svc" } },
    ],
    [
      "trojan link: reality, grpc service_name",
      record("trojan", "trojan://pw@t:1?security=reality&pbk=pk&sid=s&type=grpc&service_name=svc"),
      {
        type: "trojan",
        tag: "proxy",
        server: "t",
        server_port: 1,
        password: "pw",
        tls: {
          enabled: true,
          server_name: "t",
          utls: { enabled: true, fingerprint: "chrome" },
          reality: { enabled: true, public_key: "pk", short_id: "s" },
        },
        transport: { type: "grpc", service_name: "svc" },
      },
    ],
    [
      "vmess link without TLS, grpc service name from the path",
      record("vmess", vmessLink({ add: "v", port: 8443, id: ID, net: "grpc", path: "svc" })),
      {
        type: "vmess",
        tag: "proxy",
        server: "v",
        server_port: 8443,
        uuid: ID,
        security: "auto",
        alter_id: 0,
        transport: { type: "grpc", service_name: "svc" },
      },
    ],
    [
      "vmess link: TLS name from sni over host; null and empty fields take their defaults",
      record("vmess", vmessLink({ add: "v", port: 1, id: ID, tls: "tls", sni: "s", host: "cdn", net: "ws", path: null })),
      {
        type: "vmess",
        tag: "proxy",
        server: "v",
        server_port: 1,
        uuid: ID,
        security: "auto",
        alter_id: 0,
        tls: { enabled: true, server_name: "s", insecure: false },
        transport: { type: "ws", path: "/", headers: { Host: "cdn" } },
      },
    ],
    [
      "vmess link: TLS name from the address without sni or host",
      record("vmess", vmessLink({ add: "v", port: 1, id: ID, tls: "tls", sni: "", net: "" })),
      {
        type: "vmess",
        tag: "proxy",
        server: "v",
        server_port: 1,
        uuid: ID,
        security: "auto",
        alter_id: 0,
        tls: { enabled: true, server_name: "v", insecure: false },
      },
    ],
  ])("from a node: %s", (_name, node, expected) => {
    expect(singboxOutboundFromNode(node)).toStrictEqual(expected);
  });

  it("a node with a saved outbound and a hysteria2 node take their own readers", () => {
    expect(singboxOutboundFromNode(record("vless", "", { outbound: SAVED_OUTBOUND })).server).toBe("pv.example.com");
    expect(singboxOutboundFromNode(record("hysteria2", "hy2://pw@hy.example")).type).toBe("hysteria2");
  });

  it.each<[string, string]>([
    ["a list", "[1,2]"],
    ["null", "null"],
    ["a number", "5"],
  ])("a vmess payload that is %s fails", (_name, json) => {
    expect(() => singboxOutboundFromNode(record("vmess", `vmess://${btoa(json)}`))).toThrow("vmess: JSON object expected");
  });

  it("an unsupported node kind fails", () => {
    expect(() => singboxOutboundFromNode(record("korvantide", ""))).toThrow("sing-box outbound для korvantide не поддержан");
  });
});

describe("buildMobileTunConfig", () => {
  it.each<[string, MobileTunRequest]>([
    [
      "vless_ws_selected_packages",
      {
        node: record("vless", `vless://${ID}@vl.example.com:443?security=tls&type=ws&path=%2Fws&host=cdn.example.com`),
        serverIp: "203.0.113.30",
        appPackages: ["org.telegram.messenger", " "],
        onlySelected: true,
        allowLan: true,
        mux: true,
      },
    ],
    [
      "socks_upstream_ipv6_server",
      {
        node: record("vless", `vless://${ID}@vl.example.com`),
        serverIp: "2001:db8::30",
        socksUpstreamPort: 10853,
        appPackages: ["com.bank"],
        onlySelected: false,
        allowLan: false,
        mux: true,
      },
    ],
  ])("%s", (name, request) => {
    expect(buildMobileTunConfig(request)).toStrictEqual(golden("mobile-tun", name));
  });

  const rules = (doc: JsonObject) => (doc.route as JsonObject).rules as JsonObject[];
  const proxy = (doc: JsonObject) => (doc.outbounds as JsonObject[])[0];

  it.each<[string, string, string]>([
    ["IPv4", "198.51.100.3", "198.51.100.3/32"],
    ["IPv6", "2001:db8::3", "2001:db8::3/128"],
  ])("the %s server address of an upstream chain goes direct", (_name, serverIp, cidr) => {
    const doc = buildMobileTunConfig({ node: record("korvantide", ""), serverIp, socksUpstreamPort: 10820 });
    expect(rules(doc)[0]).toStrictEqual({ ip_cidr: [cidr], outbound: "direct" });
  });

  it.each<[string, NodeRecord, string]>([
    [
      "a saved outbound without a TLS name keeps the server's name",
      record("vless", "", { outbound: { ...SAVED_OUTBOUND, streamSettings: { network: "tcp", security: "tls", tlsSettings: {} } } }),
      "pv.example.com",
    ],
    ["a link's sni stays the TLS name", record("vless", `vless://${ID}@vl.example.com?security=tls&sni=front.example.net`), "front.example.net"],
    ["a trojan link without sni keeps its host", record("trojan", "trojan://pw@t.example.com"), "t.example.com"],
  ])("a server address takes the server's place: %s", (_name, node, serverName) => {
    const doc = buildMobileTunConfig({ node, serverIp: "192.0.2.8" });
    expect(proxy(doc).server).toBe("192.0.2.8");
    expect((proxy(doc).tls as JsonObject).server_name).toBe(serverName);
  });

  it.each<[string, MobileTunRequest, boolean]>([
    ["vless", { node: record("vless", `vless://${ID}@h`), mux: true }, true],
    ["off", { node: record("vless", `vless://${ID}@h`), mux: false }, false],
    ["upstream chain", { node: record("vless", `vless://${ID}@h`), mux: true, socksUpstreamPort: 10853 }, false],
    ["hysteria2", { node: record("hysteria2", "hy2://pw@h"), mux: true }, false],
  ])("multiplex: %s", (_name, request, expected) => {
    expect("multiplex" in proxy(buildMobileTunConfig(request))).toBe(expected);
  });

  it.each<[string, string[] | undefined]>([
    ["blank packages", [" "]],
    ["no package list", undefined],
  ])("%s: no package rule; the LAN rule only with allowLan", (_name, appPackages) => {
    const doc = buildMobileTunConfig({ node: record("vless", `vless://${ID}@h`), appPackages });
    const inbound = (doc.inbounds as JsonObject[])[0];
    expect("include_package" in inbound || "exclude_package" in inbound).toBe(false);
    expect(rules(doc).some((r) => "ip_is_private" in r)).toBe(false);
  });
});
