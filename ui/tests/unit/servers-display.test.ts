import { describe, expect, it } from "vitest";
import type { NodeRecord } from "../../src/model/node";
import { pingQuality, protocolChips, splitFlag } from "../../src/servers/display";

const node = (fields: Partial<NodeRecord>): NodeRecord => ({ id: "0", name: "n", type: "vless", rawLink: "", ...fields });

describe("pingQuality", () => {
  it.each([
    [undefined, "na"],
    [-1, "na"],
    [0, "good"],
    [54, "good"],
    [55, "mid"],
    [94, "mid"],
    [95, "bad"],
    [1200, "bad"],
  ] as const)("%s ms is %s", (ms, quality) => {
    expect(pingQuality(ms)).toBe(quality);
  });
});

describe("splitFlag", () => {
  it.each([
    ["🇩🇪 | Berlin", "🇩🇪", "DE", "Berlin"],
    ["  🇳🇱·—- Amsterdam  ", "🇳🇱", "NL", "Amsterdam"],
    ["🇺🇸\uFE0F\u200D Dallas", "🇺🇸", "US", "Dallas"],
    ["🇫🇷Paris", "🇫🇷", "FR", "Paris"],
    ["🇬🇧 — London · 2", "🇬🇧", "GB", "London · 2"],
    ["🇯🇵🇰🇷 Seoul", "🇯🇵", "JP", "🇰🇷 Seoul"],
  ])("%j splits into %s %s %j", (name, flag, code, label) => {
    expect(splitFlag(name)).toEqual({ flag, code, label });
  });

  it.each([
    ["a name made only of a flag keeps the whole name", "🇩🇪 | ", "🇩🇪", "DE", "🇩🇪 | "],
    ["a single regional indicator is no flag", "🇩 Berlin", null, null, "🇩 Berlin"],
    ["a flag later in the name is no flag", "Tokyo 🇯🇵", null, null, "Tokyo 🇯🇵"],
    ["a plain name", "Frankfurt", null, null, "Frankfurt"],
  ])("%s", (_what, name, flag, code, label) => {
    expect(splitFlag(name)).toEqual({ flag, code, label });
  });
});

describe("protocolChips", () => {
  const hysteriaConfig = { outbounds: [{ protocol: "freedom", tag: "direct" }, { protocol: "hysteria", tag: "proxy" }] };
  it.each([
    ["no node", undefined, []],
    ["hysteria2 link", node({ type: "hysteria2", transport: "Hysteria2" }), ["HYSTERIA2"]],
    ["provider configuration over hysteria", node({ type: "xray", providerConfig: hysteriaConfig }), ["HYSTERIA2"]],
    ["provider configuration over hysteria2", node({ type: "xray", providerConfig: { outbounds: [{ protocol: "hysteria2" }] } }), ["HYSTERIA2"]],
    ["hysteria2 naming a transport", node({ type: "hysteria2", transport: "udp" }), ["HYSTERIA2"]],
    ["korvantide", node({ type: "korvantide", transport: "KorvanTide" }), ["KORVANTIDE"]],
    ["korvantide naming another transport", node({ type: "korvantide", transport: "tcp" }), ["KORVANTIDE"]],
    ["shadowsocks without transport", node({ type: "shadowsocks" }), ["SS"]],
    ["vless over reality", node({ type: "vless", transport: "Reality" }), ["VLESS", "REALITY"]],
    ["vmess over gRPC", node({ type: "vmess", transport: "gRPC" }), ["VMESS", "GRPC"]],
    ["trojan over xhttp", node({ type: "trojan", transport: "XHTTP" }), ["TROJAN", "XHTTP"]],
    ["a transport equal to the kind", node({ type: "vless", transport: "vless" }), ["VLESS"]],
    ["a full provider configuration", node({ type: "xray", providerConfig: { outbounds: [{ protocol: "socks" }] } }), ["XRAY"]],
  ])("%s", (_what, n, chips) => {
    expect(protocolChips(n)).toEqual(chips);
  });
});
