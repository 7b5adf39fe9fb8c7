import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { JsonObject, NodeRecord } from "../../src/model/node";
import {
  buildDesktopTunConfig,
  buildHysteriaProxyConfig,
  buildKorvantideChainConfig,
  hysteria2Outbound,
  korvantideArgs,
  type TunConfigRequest,
} from "../../src/config/singbox";
import { coverKorvantideClient } from "../../src/connection/tunKorvantide";

function golden(name: string): unknown {
  return JSON.parse(readFileSync(resolve(import.meta.dirname, "../golden/singbox", `${name}.json`), "utf8"));
}

function node(rawLink: string, extra: Partial<NodeRecord> = {}): NodeRecord {
  return { id: "0", name: "n", type: "hysteria2", rawLink, ...extra };
}

const HY2_FULL =
  "hy2://p%40ss%2Bw@Hy.Example.com:8443/?sni=sni.example.com&insecure=TRUE&alpn=h3,%20,h2&obfs=Salamander&obfs-password=ob%2Bpw+x#Name";

describe("golden sing-box documents", () => {
  it.each<[string, () => JsonObject]>([
    ["hysteria2_proxy", () => buildHysteriaProxyConfig(node(HY2_FULL))],
    ["korvantide_chain_lan", () => buildKorvantideChainConfig(10820, 10808, 10809, "0.0.0.0")],
    [
      "tun_all_traffic",
      () => buildDesktopTunConfig({ socksPort: 10808, serverIp: "203.0.113.5", platform: "macos", appRules: { apps: [] } }),
    ],
    [
      "tun_only_selected_apps",
      () =>
        buildDesktopTunConfig({
          socksPort: 10808,
          platform: "macos",
          appRules: {
            apps: ["Telegram", " ", " firefox "],
            paths: ["/Applications/Telegram.app", "/Applications/Fire fox+(beta).app", "  "],
            onlySelected: true,
          },
        }),
    ],
    [
      "tun_hysteria2",
      () =>
        buildDesktopTunConfig({
          hysteriaNode: node("hysteria2://secret@hy.example.com"),
          serverIp: "2001:db8::7",
          platform: "macos",
          appRules: { apps: ["Safari"], onlySelected: false },
        }),
    ],
    [
      "tun_hysteria2_obfs",
      () =>
        buildDesktopTunConfig({ hysteriaNode: node(HY2_FULL), serverIp: "203.0.113.8", platform: "linux", appRules: { apps: [] } }),
    ],
    [
      "tun_linux_selected_apps",
      () =>
        buildDesktopTunConfig({
          socksPort: 10808,
          serverIp: "203.0.113.5",
          platform: "linux",
          appRules: { apps: ["firefox", "telegram-desktop"], paths: ["/usr/share/applications/firefox.desktop"], onlySelected: false },
        }),
    ],
    [
      "tun_korvantide",
      () =>
        coverKorvantideClient(
          buildDesktopTunConfig({ socksPort: 10808, serverIp: "2001:db8::9", platform: "linux", appRules: { apps: ["firefox"], onlySelected: true } }),
          "2001:db8::9",
        ),
    ],
  ])("%s", (name, build) => {
    expect(build()).toStrictEqual(golden(name));
  });
});

describe("hysteria2Outbound reads the link", () => {
  it.each<[string, string, (o: JsonObject) => unknown, unknown]>([
    ["no port gives 443", "hysteria2://pw@h.example", (o) => o.server_port, 443],
    ["port 0 gives 443", "hysteria2://pw@h.example:0", (o) => o.server_port, 443],
    ["port 443 written", "hysteria2://pw@h.example:443", (o) => o.server_port, 443],
    ["port 80 kept", "hysteria2://pw@h.example:80", (o) => o.server_port, 80],
    ["scheme in capitals", "HY2://pw@h.example:9000", (o) => o.server_port, 9000],
    ["no user part gives an empty password", "hy2://h.example", (o) => o.password, ""],
    ["user and password parts both belong to the password", "hy2://us%3Aer:pa@h.example", (o) => o.password, "us:er:pa"],
    ["host lower-cased", "hy2://pw@H.EXAMPLE", (o) => o.server, "h.example"],
    ["IPv6 host without brackets", "hy2://pw@[2001:db8::1]:8443", (o) => o.server, "2001:db8::1"],
    ["insecure 1", "hy2://pw@h?insecure=1", (o) => (o.tls as JsonObject).insecure, true],
    ["insecure true in capitals", "hy2://pw@h?insecure=TRUE", (o) => (o.tls as JsonObject).insecure, true],
    ["insecure yes is false", "hy2://pw@h?insecure=yes", (o) => (o.tls as JsonObject).insecure, false],
    ["no insecure is false", "hy2://pw@h", (o) => (o.tls as JsonObject).insecure, false],
    ["peer when no sni", "hy2://pw@h?peer=peer.example", (o) => (o.tls as JsonObject).server_name, "peer.example"],
    ["sni before peer", "hy2://pw@h?peer=p&sni=s", (o) => (o.tls as JsonObject).server_name, "s"],
    ["host when neither", "hy2://pw@h.example", (o) => (o.tls as JsonObject).server_name, "h.example"],
    ["first of a repeated name", "hy2://pw@h?sni=a&sni=b", (o) => (o.tls as JsonObject).server_name, "a"],
    ["alpn pieces trimmed, empties dropped", "hy2://pw@h?alpn=h3,,%20h2%20", (o) => (o.tls as JsonObject).alpn, ["h3", "h2"]],
    ["no alpn key without alpn", "hy2://pw@h", (o) => "alpn" in (o.tls as JsonObject), false],
    ["empty alpn gives no key", "hy2://pw@h?alpn=", (o) => "alpn" in (o.tls as JsonObject), false],
    ["plus in a query value is a blank", "hy2://pw@h?sni=a+b", (o) => (o.tls as JsonObject).server_name, "a b"],
    ["encoded plus stays a plus", "hy2://pw@h?sni=a%2Bb", (o) => (o.tls as JsonObject).server_name, "a+b"],
    [
      "obfs salamander in capitals with obfs_password",
      "hy2://pw@h?obfs=SALAMANDER&obfs_password=x",
      (o) => o.obfs,
      { type: "salamander", password: "x" },
    ],
    ["obfs-password before obfs_password", "hy2://pw@h?obfs=salamander&obfs_password=b&obfs-password=a", (o) => (o.obfs as JsonObject).password, "a"],
    ["salamander without a password", "hy2://pw@h?obfs=salamander", (o) => "obfs" in o, false],
    ["another obfs type", "hy2://pw@h?obfs=gost&obfs-password=x", (o) => "obfs" in o, false],
    ["password percent-decoded", "hy2://%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C@h", (o) => o.password, "пароль"],
  ])("%s", (_name, link, pick, expected) => {
    expect(pick(hysteria2Outbound(node(link)))).toStrictEqual(expected);
  });

  it.each<[string, string, string?]>([
    ["no link", "", "У сервера Hysteria2 нет ссылки"],
    ["a port range", "hysteria2://pw@h.example:1000-2000"],
    ["a malformed percent escape in the user part", "hysteria2://p%zz@h.example"],
    ["another scheme", "vless://pw@h.example", "Invalid URL"],
  ])("fails on %s, also inside the documents", (_name, link, message) => {
    expect(() => hysteria2Outbound(node(link))).toThrow(message);
    expect(() => buildHysteriaProxyConfig(node(link))).toThrow(message);
    expect(() => buildDesktopTunConfig({ hysteriaNode: node(link), platform: "macos" })).toThrow(message);
  });

  it("takes the ports and listen address it is given", () => {
    const doc = buildHysteriaProxyConfig(node("hy2://pw@h"), 1080, 8080, "0.0.0.0");
    expect(doc.inbounds).toStrictEqual([
      { type: "socks", tag: "socks-in", listen: "0.0.0.0", listen_port: 1080 },
      { type: "http", tag: "http-in", listen: "0.0.0.0", listen_port: 8080 },
    ]);
  });
});

describe("korvantideArgs", () => {
  const korvantide = (korvan?: NodeRecord["korvan"] | object): NodeRecord =>
    ({ id: "0", name: "k", type: "korvantide", rawLink: "", address: "k.example", port: 4433, korvan }) as NodeRecord;

  it("a full record", () => {
    expect(
      korvantideArgs(korvantide({ token: "t0k", sni: "sni.example", cc: "brutal", maxStreams: 64, brutalBps: 5000000 }), "127.0.0.1:10820"),
    ).toStrictEqual({
      server: "k.example:4433",
      token: "t0k",
      serverName: "sni.example",
      cc: "brutal",
      maxStreams: 64,
      brutalBps: 5000000,
      listen: "127.0.0.1:10820",
    });
  });

  it.each<[string, object | undefined, object]>([
    [
      "no korvan record gives the defaults",
      undefined,
      { token: "", serverName: "k.example", cc: "brutal", maxStreams: 256, brutalBps: null },
    ],
    ["cubic only exactly", { cc: "cubic" }, { cc: "cubic" }],
    ["Cubic is brutal", { cc: "Cubic" }, { cc: "brutal" }],
    ["maxStreams 0 gives 256", { maxStreams: 0 }, { maxStreams: 256 }],
    ["negative maxStreams gives 256", { maxStreams: -3 }, { maxStreams: 256 }],
    ["empty sni gives the address", { sni: "" }, { serverName: "k.example" }],
    ["missing brutalBps is null", { cc: "brutal" }, { brutalBps: null }],
  ])("%s", (_name, korvan, expected) => {
    expect(korvantideArgs(korvantide(korvan), "127.0.0.1:10820")).toMatchObject(expected);
  });

  it("an IPv6 address keeps its brackets before the port", () => {
    const record = { ...korvantide(), address: "[2001:db8::2]", port: 443 };
    expect(korvantideArgs(record, "l").server).toBe("[2001:db8::2]:443");
  });
});

describe("buildDesktopTunConfig", () => {
  const hy = node("hy2://pw@hy.example");
  const rules = (doc: JsonObject) => (doc.route as JsonObject).rules as JsonObject[];
  const inbound = (doc: JsonObject) => (doc.inbounds as JsonObject[])[0];
  const dns = (doc: JsonObject) => doc.dns as JsonObject;
  const apps = { apps: ["Telegram"], paths: ["/Applications/Telegram.app"], onlySelected: true };

  it.each<[string, TunConfigRequest["platform"], boolean, string, string | undefined, boolean]>([
    // platform, strict_route, remote DNS type with a hysteria2 node, its strategy, bundle path rule
    ["macos", "macos", false, "https", "prefer_ipv4", true],
    ["linux", "linux", false, "https", "prefer_ipv4", false],
    ["windows", "windows", true, "udp", "ipv4_only", false],
  ])("platform %s", (_name, platform, strict, dnsType, strategy, pathRule) => {
    const viaCore = buildDesktopTunConfig({ socksPort: 10808, platform, appRules: apps });
    const viaHysteria = buildDesktopTunConfig({ hysteriaNode: hy, platform, appRules: apps });
    for (const doc of [viaCore, viaHysteria]) {
      expect(inbound(doc).strict_route).toBe(strict);
      expect(rules(doc).some((r) => "process_path_regex" in r)).toBe(pathRule);
      expect(rules(doc).at(-1)).toStrictEqual({ process_name: ["Telegram"], outbound: "proxy" });
    }
    expect((dns(viaHysteria).servers as JsonObject[])[0]).toStrictEqual({
      type: dnsType,
      tag: "remote",
      server: "1.1.1.1",
      detour: "proxy",
    });
    expect(dns(viaHysteria).strategy).toBe(strategy);
    // Without a hysteria2 node DNS goes to the Xray core's TUN DNS inbound on every platform.
    expect((dns(viaCore).servers as JsonObject[])[0]).toStrictEqual({
      type: "udp",
      tag: "remote",
      server: "127.0.0.1",
      server_port: 10856,
    });
    expect("strategy" in dns(viaCore)).toBe(false);
  });

  it.each<[string, string | undefined, JsonObject | undefined]>([
    ["IPv4 server address", "198.51.100.4", { ip_cidr: ["198.51.100.4/32"], outbound: "direct" }],
    ["IPv6 server address", "2001:db8::9", { ip_cidr: ["2001:db8::9/128"], outbound: "direct" }],
    ["no server address", undefined, undefined],
    ["empty server address", "", undefined],
  ])("hysteria2 node, %s", (_name, serverIp, first) => {
    const got = rules(buildDesktopTunConfig({ hysteriaNode: hy, serverIp, platform: "macos" }));
    if (first) expect(got[0]).toStrictEqual(first);
    else expect(got[0]).toStrictEqual({ action: "sniff" });
  });

  it("without a hysteria2 node the Xray process rule comes first, server address or not", () => {
    const got = rules(buildDesktopTunConfig({ socksPort: 10808, serverIp: "198.51.100.4", platform: "macos" }));
    expect(got[0]).toStrictEqual({
      process_name: ["xray", "xray.exe", "xray-aarch64-apple-darwin", "xray-x86_64-apple-darwin", "xray-x86_64-pc-windows-msvc.exe"],
      outbound: "direct",
    });
    expect(got.some((r) => "ip_cidr" in r)).toBe(false);
  });

  it.each<[string, TunConfigRequest["appRules"], string, string | undefined]>([
    // app rules, final, target of the selection rules
    ["no rules", undefined, "proxy", undefined],
    ["only selected, empty selection", { apps: [" "], paths: [""], onlySelected: true }, "proxy", undefined],
    ["all except the selected", { apps: ["Mail"], onlySelected: false }, "proxy", "direct"],
    ["only the selected", { apps: ["Mail"], onlySelected: true }, "direct", "proxy"],
    ["only the selected by path alone", { apps: [], paths: ["/Applications/Mail.app"], onlySelected: true }, "direct", "proxy"],
  ])("selection: %s", (_name, appRules, final, target) => {
    const doc = buildDesktopTunConfig({ socksPort: 10808, platform: "macos", appRules });
    expect((doc.route as JsonObject).final).toBe(final);
    const selection = rules(doc).slice(4);
    expect(selection.map((r) => r.outbound)).toStrictEqual(target ? [target] : []);
  });

  it("on linux a selection by path alone selects nothing", () => {
    const doc = buildDesktopTunConfig({
      socksPort: 10808,
      platform: "linux",
      appRules: { apps: [], paths: ["/usr/share/applications/mail.desktop"], onlySelected: true },
    });
    expect((doc.route as JsonObject).final).toBe("proxy");
    expect(rules(doc)).toHaveLength(4);
  });

  it.each<[string, string, string]>([
    ["dot", "/Applications/A.app", "^/Applications/A\\.app/"],
    ["plus", "/Applications/C++ IDE.app", "^/Applications/C\\+\\+ IDE\\.app/"],
    ["every special character", "/x.*+?^${}()|[]\\", "^/x\\.\\*\\+\\?\\^\\$\\{\\}\\(\\)\\|\\[\\]\\\\/"],
    ["surrounding blanks trimmed", "  /Applications/B.app ", "^/Applications/B\\.app/"],
  ])("bundle path expression: %s", (_name, path, pattern) => {
    const doc = buildDesktopTunConfig({ platform: "macos", appRules: { apps: [], paths: [path], onlySelected: false } });
    const rule = rules(doc).find((r) => "process_path_regex" in r);
    expect(rule?.process_path_regex).toStrictEqual([pattern]);
    expect(new RegExp(pattern).test(`${path.trim()}/Contents/MacOS/helper`)).toBe(true);
  });

  it.each<[string, number | undefined, number]>([
    ["absent", undefined, 10808],
    ["zero", 0, 10808],
    ["given", 20808, 20808],
  ])("socks port %s", (_name, socksPort, port) => {
    const doc = buildDesktopTunConfig({ socksPort, platform: "macos" });
    expect((doc.outbounds as JsonObject[])[0].server_port).toBe(port);
  });
});
