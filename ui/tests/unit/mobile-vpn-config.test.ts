import { describe, expect, it } from "vitest";
import { buildMobileVpnConfig, type MobileVpnRequest } from "../../src/config/mobileVpn";
import type { JsonObject, NodeRecord } from "../../src/model/node";
import { STORED_DEFAULTS as OPTIONS } from "./connect-options-fixture";

const ID = "b831381d-6324-4d53-ad4f-8cda48b30811";

const KORVANTIDE: NodeRecord = {
  id: "0",
  name: "k",
  type: "korvantide",
  rawLink: "",
  address: "k.example",
  port: 443,
  korvan: { token: "tok", sni: "", cc: "cubic", maxStreams: 16 },
};
const XHTTP: NodeRecord = {
  id: "1",
  name: "x",
  type: "vless",
  rawLink: "",
  outbound: {
    protocol: "vless",
    settings: { vnext: [{ address: "x.example", port: 443, users: [{ id: ID, encryption: "none" }] }] },
    streamSettings: { network: "xhttp", security: "tls", xhttpSettings: { path: "/x" } },
  },
};
const VLESS: NodeRecord = { id: "2", name: "v", type: "vless", rawLink: `vless://${ID}@v.example:443?security=tls` };

function build(patch: Partial<MobileVpnRequest>): JsonObject {
  return JSON.parse(buildMobileVpnConfig({ platform: "android", node: VLESS, options: OPTIONS, tun: {}, ...patch }));
}

describe("buildMobileVpnConfig", () => {
  it.each<[string, string | undefined, string]>([
    ["IPv4", "198.51.100.1", "198.51.100.1:443"],
    ["IPv6", "2001:db8::1", "[2001:db8::1]:443"],
    ["no resolved address", undefined, "k.example:443"],
  ])("korvantide with %s: the client's arguments and the chained TUN document", (_name, serverIp, server) => {
    const config = build({ node: KORVANTIDE, serverIp });
    expect(config.engine).toBe("korvantide");
    expect(JSON.parse(config.korvantide as string)).toStrictEqual({
      server,
      token: "tok",
      serverName: "k.example",
      cc: "cubic",
      maxStreams: 16,
      brutalBps: null,
      listen: "127.0.0.1:10820",
    });
    const singbox = JSON.parse(config.singbox as string);
    expect(singbox.outbounds[0]).toStrictEqual({
      type: "socks",
      tag: "proxy",
      server: "127.0.0.1",
      server_port: 10820,
      version: "5",
    });
    expect(singbox.route.rules[0].ip_cidr !== undefined).toBe(serverIp !== undefined);
  });

  it.each<[string, Partial<MobileVpnRequest>, object]>([
    ["android with a geo folder", { platform: "android", geoDir: "/data/geo" }, { geoDir: "/data/geo" }],
    ["android without one", { platform: "android" }, {}],
    [
      "ios with the provider's pair",
      { platform: "ios", geo: { geoip: "https://p/geoip.dat" } },
      { geo: { geoip: "https://p/geoip.dat", geosite: "" } },
    ],
    ["ios without a pair", { platform: "ios" }, { geo: { geoip: "", geosite: "" } }],
  ])("a node that needs the Xray core, %s", (_name, patch, geo) => {
    const config = build({ node: XHTTP, serverIp: "198.51.100.2", ...patch });
    const { engine, xray, singbox, ...rest } = config;
    expect(engine).toBe("xray");
    expect(rest).toStrictEqual(geo);
    const xrayDoc = JSON.parse(xray as string);
    expect(xrayDoc.inbounds.map((i: JsonObject) => i.port)).toStrictEqual([10853, 10854]);
    expect(xrayDoc.outbounds[0].settings.vnext[0].address).toBe("198.51.100.2");
    const singboxDoc = JSON.parse(singbox as string);
    expect(singboxDoc.outbounds[0].server_port).toBe(10853);
    expect(singboxDoc.route.rules[0]).toStrictEqual({ ip_cidr: ["198.51.100.2/32"], outbound: "direct" });
  });

  it("any other node: the TUN document alone, reaching the server itself", () => {
    const config = build({ node: VLESS, serverIp: "198.51.100.3", tun: { mux: true } });
    expect(config.engine).toBeUndefined();
    const outbound = (config.outbounds as JsonObject[])[0];
    expect(outbound).toMatchObject({ type: "vless", server: "198.51.100.3", tls: { server_name: "v.example" } });
    expect(outbound.multiplex).toMatchObject({ enabled: true });
  });
});
