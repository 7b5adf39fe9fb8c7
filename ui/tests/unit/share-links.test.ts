// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import type { JsonObject, NodeRecord } from "../../src/model/node";
import {
  SHARE_LINK_PATTERN,
  effectiveProtocol,
  extractShareLinks,
  hysteria2LinkFromOutbound,
  isQuicNode,
  nodeFromProviderConfig,
  outboundEndpoint,
  parseShareLink,
  transportLabel,
} from "../../src/model/shareLinks";

const vmess = (payload: unknown) => `vmess://${Buffer.from(JSON.stringify(payload)).toString("base64")}`;

let warn: MockInstance<typeof console.warn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => warn.mockRestore());

const placeholder = (link: string, id = "3"): NodeRecord => ({
  id,
  name: "Unsupported Link",
  address: "",
  port: 0,
  type: "unknown",
  rawLink: link,
});

describe("parseShareLink: records the back end's reader does not share", () => {
  it.each<[string, string, Partial<NodeRecord>]>([
    ["vless without a port: explicitly no port (JSON null)", "vless://u@h.example", { port: null }],
    ["vless port 0 is kept", "vless://u@h.example:0", { port: 0 }],
    ["hysteria2 port 0 becomes 443", "hy2://p@h.example:0", { port: 443 }],
    ["korvantide port 0 becomes 443", "korvantide://t@h.example:0", { port: 443 }],
    ["korvantide token is the whole user part, colon included", "korvantide://abc:def@k.example:443", { korvan: { token: "abc:def", sni: "k.example", cc: "brutal", maxStreams: 256 } }],
    ["korvantide token with an escaped colon and an escape after a colon", "korvantide://a%3Ab:c%40d@k.example", { korvan: { token: "a:b:c@d", sni: "k.example", cc: "brutal", maxStreams: 256 } }],
    ["vmess port as a text", vmess({ add: "a", port: "8443" }), { port: 8443 }],
    ["vmess port text with a tail reads its leading number", vmess({ add: "a", port: "8443/tcp" }), { port: 8443 }],
    ["vmess Cyrillic name", vmess({ ps: "Амстердам 🇳🇱", add: "a" }), { name: "Амстердам 🇳🇱" }],
  ])("%s", (_what, link, fields) => {
    expect(parseShareLink(link, "3")).toMatchObject({ id: "3", rawLink: link, ...fields });
  });

  it.each<[string, string]>([
    ["a text without a number", '{"add":"a","port":"auto"}'],
    ["missing", '{"add":"a"}'],
    ["a list", '{"add":"a","port":[443]}'],
    ["too large for a number", '{"add":"a","port":1e400}'],
  ])("a vmess port that is %s leaves the record without a port, never NaN", (_what, json) => {
    const node = parseShareLink(`vmess://${Buffer.from(json).toString("base64")}`, "0");
    expect(node.type).toBe("vmess");
    expect("port" in node).toBe(false);
    expect(JSON.parse(JSON.stringify(node))).toEqual(node);
  });

  it("a korvantide link keeps only the fields of its kind", () => {
    expect(parseShareLink("korvantide://t%C3%B6k@K.example?cc=Cubic&max_streams=12abc#%F0%9F%9A%80", "5")).toEqual({
      id: "5",
      name: "🚀",
      address: "k.example",
      port: 443,
      type: "korvantide",
      transport: "KorvanTide",
      rawLink: "korvantide://t%C3%B6k@K.example?cc=Cubic&max_streams=12abc#%F0%9F%9A%80",
      korvan: { token: "tök", sni: "k.example", cc: "cubic", maxStreams: 12 },
    });
  });

  it("a shadowsocks record has no transport", () => {
    expect(parseShareLink("ss://YWVzLTI1Ni1nY206cA@s.example:8388", "0")).not.toHaveProperty("transport");
  });
});

describe("parseShareLink: unreadable links give the placeholder", () => {
  it.each<[string, string]>([
    ["vmess payload that is JSON null", vmess(null)],
    ["vmess payload that is not UTF-8", `vmess://${Buffer.from([0x7b, 0xff, 0x7d]).toString("base64")}`],
    ["vmess payload with a blank", "vmess://e3 0="],
    ["vmess payload with a blank inside", "vmess://e3 0"],
    ["name that is not valid percent-encoded UTF-8", "vless://u@h.example:443#%E0%A4%A"],
    ["name with a lone percent sign", "trojan://p@h.example:443#100%"],
    ["korvantide token that is not valid UTF-8", "korvantide://%FF@h.example:443"],
    ["korvantide token whose part after the colon is not valid UTF-8", "korvantide://ok:%FF@h.example:443"],
    ["hysteria2 port range", "hysteria2://p@h.example:20000-30000"],
    ["scheme in capitals", "Trojan://p@h.example:443"],
    ["empty text", ""],
  ])("%s", (_what, link) => {
    expect(parseShareLink(link, "3")).toEqual(placeholder(link));
  });

  it("names the failure on the console without the link or its credentials", () => {
    const link = "vless://0d5c7c2e-secret-uuid@h.example:99999#Name";
    parseShareLink(link, "9");
    expect(warn).toHaveBeenCalledTimes(1);
    const message = warn.mock.calls[0].join(" ");
    expect(message).toMatch(/not a valid URL/);
    expect(message).not.toMatch(/secret|h\.example/);
  });
});

describe("parseShareLink: legacy shadowsocks form", () => {
  const b64 = (text: string) => Buffer.from(text).toString("base64");

  it.each<[string, string, Partial<NodeRecord>]>([
    [
      "password holding @ and :",
      `ss://${b64("aes-256-gcm:p@ss:word@S.Example:443")}#Legacy`,
      { address: "s.example", port: 443, name: "Legacy" },
    ],
    ["without a name", `ss://${b64("aes-256-gcm:pw@s.example:8388")}`, { name: "Unknown ShadowSocks", port: 8388 }],
    // An "@" after the "#" is part of the name, not the mark of a SIP002 link.
    ["a name holding @", `ss://${b64("aes-256-gcm:pw@s.example:8388")}#Me@Home`, { address: "s.example", port: 8388, name: "Me@Home" }],
    // Base64 that decodes to no "method:password@host" is read as written, as the SIP002 reader does.
    ["not of the legacy form", `ss://${b64("just-text").replace(/=+$/, "")}`, { address: "anvzdc10zxh0", port: null }],
    ["no method:password before the @", `ss://${b64("nopass@s.example:443").replace(/=+$/, "")}`, { port: null }],
    ["no user part at all", "ss://s.example:8388", { address: "s.example", port: 8388 }],
  ])("%s", (_what, link, fields) => {
    expect(parseShareLink(link, "0")).toMatchObject({ type: "shadowsocks", rawLink: link, ...fields });
  });
});

describe("share-link recognition", () => {
  it.each<[string, boolean]>([
    ["vless://x", true],
    ["VMESS://x", true],
    ["Hy2://x", true],
    ["hysteria2://x", true],
    ["korvantide://x", true],
    ["ss://x", true],
    ["ssr://x", false],
    ["vless:/x", false],
    [" vless://x", false],
    ["https://provider.example/sub", false],
  ])("%s -> %s", (text, matches) => expect(SHARE_LINK_PATTERN.test(text)).toBe(matches));

  it("extractShareLinks keeps the trimmed link lines in order", () => {
    const text = "  vless://a@b:1 \r\nsome prose\n\nTROJAN://p@h:2\r\n\thttps://x.example\nss://c@d:3";
    expect(extractShareLinks(text)).toEqual(["vless://a@b:1", "TROJAN://p@h:2", "ss://c@d:3"]);
    expect(extractShareLinks("")).toEqual([]);
  });
});

describe("transportLabel", () => {
  it.each<[unknown, unknown, string]>([
    ["ws", "tls", "WS"],
    ["WebSocket", undefined, "WS"],
    ["GRPC", "reality", "gRPC"],
    ["splithttp", "", "XHTTP"],
    ["h2c", "tls", "HTTP/2"],
    ["http", "none", "HTTP/2"],
    ["mkcp", undefined, "mKCP"],
    ["tcp", "REALITY", "Reality"],
    ["quic", "XTLS", "TLS"],
    [undefined, "tls", "TLS"],
    [undefined, undefined, "TCP"],
    ["raw", "none", "TCP"],
    [42, { x: 1 }, "TCP"],
  ])("%j / %j -> %s", (network, security, label) => expect(transportLabel(network, security)).toBe(label));
});

describe("outboundEndpoint", () => {
  it.each<[string, unknown, { address: string; port: number }]>([
    [
      "empty vnext: the settings' address and text port",
      { settings: { vnext: [], address: "192.0.2.10", port: "8443" } },
      { address: "192.0.2.10", port: 8443 },
    ],
    [
      "first vnext entry",
      { settings: { vnext: [{ address: "a.example", port: 2083 }, { address: "b" }] } },
      { address: "a.example", port: 2083 },
    ],
    ["servers list", { settings: { servers: [{ address: "s.example", port: 8388 }] } }, { address: "s.example", port: 8388 }],
    [
      "servers list after an empty vnext",
      { settings: { vnext: [], servers: [{ address: "s.example", port: 8388 }] } },
      { address: "s.example", port: 8388 },
    ],
    ["port in a list", { settings: { address: "h", port: [8443] } }, { address: "h", port: 443 }],
    ["port 0", { settings: { address: "h", port: 0 } }, { address: "h", port: 443 }],
    ["port not a number", { settings: { address: "h", port: "auto" } }, { address: "h", port: 443 }],
    ["port too large for a number", JSON.parse('{"settings":{"address":"h","port":1e400}}'), { address: "h", port: 443 }],
    ["no settings", { protocol: "vless" }, { address: "", port: 443 }],
    ["not an object", "vless", { address: "", port: 443 }],
  ])("%s", (_what, outbound, endpoint) => expect(outboundEndpoint(outbound)).toEqual(endpoint));
});

describe("hysteria2LinkFromOutbound", () => {
  it.each<[string, JsonObject, string, string]>([
    [
      "every query pair, in order",
      {
        settings: { address: "hy.example", port: 8443 },
        streamSettings: {
          hysteriaSettings: { auth: "a b/c", obfsPassword: "ob&fs" },
          tlsSettings: { serverName: "sni.example", alpn: ["h3", "h2"], allowInsecure: true },
        },
      },
      "Мой узел",
      "hysteria2://a%20b%2Fc@hy.example:8443?sni=sni.example&alpn=h3%2Ch2&insecure=1&obfs=salamander&obfs-password=ob%26fs#%D0%9C%D0%BE%D0%B9%20%D1%83%D0%B7%D0%B5%D0%BB",
    ],
    [
      "password, then the settings' auth; no pairs, no query",
      { settings: { address: "h", auth: "s" }, streamSettings: { hysteriaSettings: { password: "pw" } } },
      "n",
      "hysteria2://pw@h:443#n",
    ],
    [
      "the settings' auth and obfs_password",
      { settings: { address: "h", port: 1, auth: "s" }, streamSettings: { hysteriaSettings: { obfs_password: "o" } } },
      "n",
      "hysteria2://s@h:1?obfs=salamander&obfs-password=o#n",
    ],
    ["nothing at all", {}, "", "hysteria2://@:443#"],
    [
      "a bracketed IPv6 address as written; an empty alpn list adds no pair",
      { settings: { address: "[2001:db8::7]" }, streamSettings: { tlsSettings: { alpn: [] } } },
      "n",
      "hysteria2://@[2001:db8::7]:443#n",
    ],
  ])("%s", (_what, outbound, name, link) => expect(hysteria2LinkFromOutbound(outbound, name)).toBe(link));
});

const vlessOutbound = {
  protocol: "vless",
  tag: "direct",
  settings: { vnext: [{ address: "v.example", port: 443, users: [{ id: "u" }] }] },
  streamSettings: { network: "ws", security: "tls" },
};

describe("nodeFromProviderConfig", () => {
  it("passes over service outbounds by protocol, then by tag, and tags the copy proxy", () => {
    const config = {
      remarks: "Provider NL",
      outbounds: [{ protocol: "freedom", tag: "proxy" }, vlessOutbound, { protocol: "blackhole", tag: "block" }],
      dns: { servers: ["1.1.1.1"] },
      routing: { rules: [{ type: "field", outboundTag: "direct" }] },
      observatory: { subjectSelector: ["proxy"] },
    };
    const node = nodeFromProviderConfig(config, "4");
    expect(node).toEqual({
      id: "4",
      name: "Provider NL",
      address: "v.example",
      port: 443,
      type: "vless",
      transport: "WS",
      rawLink: "",
      outbound: { ...vlessOutbound, tag: "proxy" },
      providerDns: config.dns,
      providerRouting: config.routing,
      providerObservatory: { observatory: config.observatory },
      providerConfig: config,
    });
    expect(config.outbounds[1].tag).toBe("direct");
    expect(node?.providerConfig).not.toBe(config);
  });

  it.each<[string, JsonObject, Partial<NodeRecord>]>([
    ["tag when remarks are empty", { remarks: "", tag: "T", outbounds: [vlessOutbound] }, { name: "T" }],
    ["Node without either", { outbounds: [vlessOutbound] }, { name: "Node" }],
    [
      "ss is shadowsocks",
      { outbounds: [{ protocol: "ss", settings: { servers: [{ address: "s", port: 1 }] } }] },
      { type: "shadowsocks", transport: "TCP", address: "s", port: 1 },
    ],
    [
      "another protocol is an xray node with the configuration only",
      { outbounds: [{ protocol: "socks", settings: { servers: [{ address: "s", port: 1080 }] } }] },
      { type: "xray", address: "s", port: 1080, rawLink: "" },
    ],
    ["an entry that is no object is passed over", { outbounds: [null, vlessOutbound] }, { type: "vless", address: "v.example" }],
    [
      "of two carriers, the first whose tag is no service name",
      {
        outbounds: [
          vlessOutbound,
          { protocol: "trojan", tag: "proxy", settings: { servers: [{ address: "t.example", port: 8443 }] } },
        ],
      },
      { type: "trojan", address: "t.example", port: 8443 },
    ],
    [
      "both observatories",
      { outbounds: [vlessOutbound], burstObservatory: { pingConfig: {} }, observatory: { subjectSelector: ["p"] } },
      { providerObservatory: { burstObservatory: { pingConfig: {} }, observatory: { subjectSelector: ["p"] } } },
    ],
    [
      "routing without rules and a null observatory are left out",
      { outbounds: [vlessOutbound], routing: { rules: [] }, dns: [], observatory: null },
      { type: "vless" },
    ],
  ])("%s", (_what, config, fields) => {
    const node = nodeFromProviderConfig(config, "0");
    expect(node).toMatchObject(fields);
    if (node?.type === "xray") expect(node).not.toHaveProperty("outbound");
    if (fields.type === "vless") {
      expect(node).not.toHaveProperty("providerRouting");
      expect(node).not.toHaveProperty("providerDns");
      expect(node).not.toHaveProperty("providerObservatory");
    }
  });

  it.each<[string, unknown]>([
    ["only services", { outbounds: [{ protocol: "freedom" }, { protocol: "dns", tag: "x" }] }],
    ["no outbounds", { remarks: "x" }],
    ["outbounds that are not a list", { outbounds: { protocol: "vless" } }],
    ["outbounds without protocols", { outbounds: [{ tag: "a" }, { protocol: "" }] }],
    ["not an object", "vless://u@h"],
    ["null", null],
  ])("%s gives nothing", (_what, config) => expect(nodeFromProviderConfig(config, "0")).toBeUndefined());

  it.each<[string, JsonObject, Partial<NodeRecord>]>([
    [
      "defaults: port 4433, brutal, 256 streams, the server as name",
      { outbounds: [{ protocol: "korvantide", settings: { server: "k.example", token: "t" } }] },
      {
        port: 4433,
        type: "korvantide",
        transport: "KorvanTide",
        korvan: { token: "t", sni: "k.example", cc: "brutal", maxStreams: 256 },
      },
    ],
    [
      "tls server name, rate and stream count from texts",
      {
        outbounds: [
          {
            protocol: "Korvantide",
            settings: { server: "k", serverPort: 8443, token: "t", tls: { serverName: "a" }, maxStreams: "64", brutalBps: 1000 },
            streamSettings: { tlsSettings: { serverName: "b" } },
          },
        ],
      },
      { port: 8443, korvan: { token: "t", sni: "a", cc: "brutal", maxStreams: 64, brutalBps: 1000 } },
    ],
    [
      "disableBrutal: cubic, no rate; stream settings' server name; 0 streams give 256",
      {
        outbounds: [
          {
            protocol: "korvantide",
            settings: { server: "k", token: "t", disableBrutal: true, brutalBps: 1000, maxStreams: 0 },
            streamSettings: { tlsSettings: { serverName: "b" } },
          },
        ],
      },
      { korvan: { token: "t", sni: "b", cc: "cubic", maxStreams: 256 } },
    ],
    [
      "no token: a placeholder keeping the name and server",
      { remarks: "K", outbounds: [{ protocol: "korvantide", settings: { server: "k.example", serverPort: 0 } }] },
      { name: "K", address: "k.example", port: 4433, type: "unknown", rawLink: "" },
    ],
    [
      "no server: a placeholder without an address",
      { remarks: "K", outbounds: [{ protocol: "korvantide", settings: { token: "t" } }] },
      { name: "K", address: "", type: "unknown" },
    ],
  ])("korvantide: %s", (_what, config, fields) => {
    const node = nodeFromProviderConfig(config, "2");
    expect(node).toMatchObject({ id: "2", rawLink: "", ...fields });
    expect(node?.korvan).toEqual(fields.korvan);
  });

  it("hysteria2: the built link is read under the configuration's name", () => {
    const node = nodeFromProviderConfig(
      {
        remarks: "HY Frankfurt",
        outbounds: [
          {
            protocol: "hysteria2",
            settings: { address: "hy.example", port: 8443 },
            streamSettings: { hysteriaSettings: { auth: "pw", obfsPassword: "secret" } },
          },
        ],
      },
      "6",
    );
    expect(node).toEqual({
      id: "6",
      name: "HY Frankfurt",
      address: "hy.example",
      port: 8443,
      type: "hysteria2",
      transport: "Hysteria2",
      rawLink: "hysteria2://pw@hy.example:8443?obfs=salamander&obfs-password=secret#HY%20Frankfurt",
    });
  });

  it.each<[string, string, Partial<NodeRecord>]>([
    ["a bare IPv6 address is bracketed and reads", "2001:DB8::7", { address: "[2001:db8::7]", type: "hysteria2" }],
    ["an unreadable host gives the placeholder under the name", "bad host", { type: "unknown", name: "HY" }],
  ])("hysteria2: %s", (_what, address, fields) => {
    const config = { remarks: "HY", outbounds: [{ protocol: "hysteria2", settings: { address, port: 443 } }] };
    expect(nodeFromProviderConfig(config, "0")).toMatchObject({ name: "HY", ...fields });
  });
});

describe("effectiveProtocol and isQuicNode", () => {
  const base = { id: "0", name: "n", rawLink: "" };
  it.each<[string, NodeRecord, string, boolean]>([
    [
      "xray record whose configuration's main outbound is hysteria",
      { ...base, type: "xray", providerConfig: { outbounds: [{ protocol: "freedom" }, { protocol: "Hysteria" }] } },
      "hysteria",
      true,
    ],
    ["korvantide record", { ...base, type: "korvantide" }, "korvantide", true],
    ["hysteria2 link record", { ...base, type: "hysteria2" }, "hysteria2", true],
    ["vless link record", { ...base, type: "vless" }, "vless", false],
    [
      "configuration without outbounds: the record's outbound",
      { ...base, type: "xray", providerConfig: {}, outbound: { protocol: "HYSTERIA2" } },
      "hysteria2",
      true,
    ],
    [
      "configuration of services only: the record's outbound",
      { ...base, type: "vless", providerConfig: { outbounds: [{ protocol: "freedom" }] }, outbound: { protocol: "trojan" } },
      "trojan",
      false,
    ],
    ["an outbound without protocol: the type", { ...base, type: "VMess", outbound: { tag: "proxy" } }, "vmess", false],
  ])("%s", (_what, node, protocol, quic) => {
    expect(effectiveProtocol(node)).toBe(protocol);
    expect(isQuicNode(node)).toBe(quic);
  });
});
