// The interface's own Xray document for the mobile flow, where no back end builds one.

import { decodeBase64Text } from "../lib/base64text";
import { parseJson } from "../lib/json";
import type { JsonObject, NodeRecord } from "../model/node";
import type { ConnectOptions, RoutingOptions } from "./connectOptions";
import { decimal, param, percentDecodeLoose, readLinkUrl, readVmessJson, vmessText, type LinkParts } from "./linkReader";

export const PRIVATE_ADDRESSES = [
  "127.0.0.0/8",
  "10.0.0.0/8",
  "172.16.0.0/12",
  "192.168.0.0/16",
  "169.254.0.0/16",
  "224.0.0.0/4",
  "255.255.255.255",
  "::1/128",
  "fc00::/7",
  "fe80::/10",
];

export const HYSTERIA2_NEEDS_SINGBOX =
  "Hysteria2 требует ядра sing-box — этот протокол xray не поддерживает. Выберите сервер VLESS / VMess / Trojan / Shadowsocks.";
export const PROVIDER_CONFIG_NEEDS_BACKEND =
  "Полный конфиг провайдера собирает только генератор build_xray_config";
export const XHTTP_EXTRA_NOT_OBJECT = "XHTTP extra должен быть JSON-объектом";

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function copy<T>(value: T): T {
  return structuredClone(value);
}

/** The object without its undefined members, as the JSON writer would leave it. */
function defined(object: JsonObject): JsonObject {
  return Object.fromEntries(Object.entries(object).filter(([, value]) => value !== undefined));
}

/** Whether a node needs the Xray core in front of sing-box on mobile. */
export function needsXrayCore(node: NodeRecord): boolean {
  if (node.providerConfig || node.providerRouting || node.providerDns) return true;
  const stream = node.outbound?.streamSettings;
  if (!isObject(stream)) return false;
  if ("finalmask" in stream) return true;
  return typeof stream.network === "string" && stream.network.toLowerCase() === "xhttp";
}

export type MobileXrayOptions = Partial<Omit<ConnectOptions, "routing">> & { routing?: Partial<RoutingOptions> };

function vmessOutbound(node: NodeRecord): JsonObject {
  const v = readVmessJson(node.rawLink);
  const add = vmessText(v, "add");
  const net = vmessText(v, "net", "tcp");
  const tls = v.tls === "tls";
  const stream: JsonObject = { network: net, security: tls ? "tls" : "none" };
  if (tls) stream.tlsSettings = { serverName: vmessText(v, "sni", add) };
  if (net === "ws") stream.wsSettings = { path: vmessText(v, "path", "/"), headers: { Host: vmessText(v, "host", add) } };
  if (net === "kcp") stream.kcpSettings = { header: { type: vmessText(v, "type", "none") } };
  if (net === "grpc") stream.grpcSettings = { serviceName: vmessText(v, "path") };
  const user = defined({ id: v.id, alterId: decimal(v.aid) ?? 0, security: "auto" });
  return {
    protocol: "vmess",
    settings: { vnext: [defined({ address: v.add, port: decimal(v.port), users: [user] })] },
    streamSettings: stream,
  };
}

function tlsLikeSettings(parts: LinkParts, security: string): JsonObject {
  const settings: JsonObject = {
    serverName: param(parts, "sni", parts.host),
    fingerprint: param(parts, "fp", "chrome"),
  };
  if (security === "reality") {
    Object.assign(settings, {
      show: false,
      publicKey: param(parts, "pbk"),
      shortId: param(parts, "sid"),
      spiderX: param(parts, "spx"),
    });
  }
  return settings;
}

function xhttpSettings(parts: LinkParts): JsonObject {
  const settings: JsonObject = {
    host: param(parts, "host"),
    path: param(parts, "path", "/"),
    mode: param(parts, "mode", "auto"),
  };
  const extra = param(parts, "extra");
  if (extra !== "") {
    const read = parseJson(extra);
    if (!read.ok || !isObject(read.value)) throw new Error(XHTTP_EXTRA_NOT_OBJECT);
    settings.extra = read.value;
  }
  return settings;
}

/** The stream settings of a vless or trojan link; trojan defaults to TLS and has no tcp or xhttp settings. */
function urlStream(parts: LinkParts, trojan: boolean): JsonObject {
  const type = param(parts, "type");
  const network = type || "tcp";
  const security = param(parts, "security", trojan ? "tls" : "none");
  const stream: JsonObject = { network, security };
  if (security === "tls") stream.tlsSettings = tlsLikeSettings(parts, security);
  if (security === "reality") stream.realitySettings = tlsLikeSettings(parts, security);
  if (!trojan && network === "tcp") stream.tcpSettings = { header: { type: param(parts, "headerType", "none") } };
  if (network === "ws") stream.wsSettings = { path: param(parts, "path", "/"), headers: { Host: param(parts, "host") } };
  if (network === "grpc") stream.grpcSettings = { serviceName: param(parts, "serviceName") };
  if (!trojan && network === "xhttp") stream.xhttpSettings = xhttpSettings(parts);
  return stream;
}

function vlessOutbound(node: NodeRecord): JsonObject {
  const parts = readLinkUrl(node.rawLink);
  const user: JsonObject = { id: parts.user, encryption: "none" };
  const flow = param(parts, "flow");
  if (flow.includes("vision")) user.flow = flow;
  return {
    protocol: "vless",
    settings: { vnext: [{ address: parts.host, port: parts.port ?? 443, users: [user] }] },
    streamSettings: urlStream(parts, false),
  };
}

function trojanOutbound(node: NodeRecord): JsonObject {
  const parts = readLinkUrl(node.rawLink);
  return {
    protocol: "trojan",
    settings: {
      servers: [{ address: parts.host, port: parts.port ?? 443, password: percentDecodeLoose(parts.user) }],
    },
    streamSettings: urlStream(parts, true),
  };
}

/** Method and password of a shadowsocks link's user part (percent-decoded, then base64). */
export function shadowsocksCredentials(parts: LinkParts): { method: string; password: string } {
  const decoded = decodeBase64Text(percentDecodeLoose(parts.user));
  const colon = decoded.indexOf(":");
  const method = colon < 0 ? decoded : decoded.slice(0, colon);
  const password = colon < 0 ? "" : decoded.slice(colon + 1);
  return { method: method || "aes-256-gcm", password };
}

function shadowsocksOutbound(node: NodeRecord): JsonObject {
  const parts = readLinkUrl(node.rawLink);
  return {
    protocol: "shadowsocks",
    settings: { servers: [defined({ address: parts.host, port: parts.port, ...shadowsocksCredentials(parts) })] },
  };
}

function proxyOutbound(node: NodeRecord): JsonObject {
  if (node.outbound) return copy(node.outbound);
  switch (node.type) {
    case "vmess":
      return vmessOutbound(node);
    case "vless":
      return vlessOutbound(node);
    case "trojan":
      return trojanOutbound(node);
    case "shadowsocks":
      return shadowsocksOutbound(node);
    case "hysteria2":
      throw new Error(HYSTERIA2_NEEDS_SINGBOX);
    default:
      throw new Error(`Config generation for ${node.type} not yet implemented`);
  }
}

function patchProxy(outbound: JsonObject, options: MobileXrayOptions): JsonObject {
  outbound.tag = "proxy";
  let stream = isObject(outbound.streamSettings) ? outbound.streamSettings : undefined;
  if (stream && isObject(stream.sockopt)) {
    const kept: JsonObject = {};
    for (const key of ["dialerProxy", "tcpFastOpen"]) if (key in stream.sockopt) kept[key] = stream.sockopt[key];
    if (Object.keys(kept).length > 0) stream.sockopt = kept;
    else delete stream.sockopt;
  }
  if (options.serverIp) {
    const settings = isObject(outbound.settings) ? outbound.settings : undefined;
    const list = settings && Array.isArray(settings.vnext) ? settings.vnext : settings?.servers;
    if (Array.isArray(list) && isObject(list[0])) list[0].address = options.serverIp;
  }
  if (options.mux) outbound.mux = { enabled: true, concurrency: 8 };
  if (options.fragment) {
    if (!stream) stream = outbound.streamSettings = {};
    const sockopt = isObject(stream.sockopt) ? stream.sockopt : (stream.sockopt = {});
    sockopt.dialerProxy = "fragment";
  }
  return outbound;
}

function field(rule: JsonObject): JsonObject {
  return { type: "field", ...rule };
}

function optionRules(routing: Partial<RoutingOptions> | undefined): JsonObject[] {
  const groups: Record<string, [string[] | undefined, string[] | undefined]> = {
    block: [routing?.blockSites, routing?.blockIp],
    proxy: [routing?.proxySites, routing?.proxyIp],
    direct: [routing?.directSites, routing?.directIp],
  };
  const rules: JsonObject[] = [];
  for (const name of (routing?.routeOrder || "block-proxy-direct").split("-")) {
    const group = groups[name];
    if (!group) continue;
    const [sites, ips] = group;
    if (sites && sites.length > 0) rules.push(field({ domain: sites, outboundTag: name }));
    if (ips && ips.length > 0) rules.push(field({ ip: ips, outboundTag: name }));
  }
  rules.push(field({ network: "tcp,udp", outboundTag: routing?.globalProxy === false ? "direct" : "proxy" }));
  return rules;
}

function routingSection(node: NodeRecord, options: MobileXrayOptions): JsonObject {
  const privateRule = field({ ip: [...PRIVATE_ADDRESSES], outboundTag: "direct" });
  const provider = node.providerRouting;
  if (provider) {
    const own = Array.isArray(provider.rules) ? provider.rules : [];
    const section: JsonObject = {
      domainStrategy: provider.domainStrategy || "IPIfNonMatch",
      rules: [privateRule, ...own.map((r) => (isObject(r) && !("type" in r) ? { type: "field", ...r } : copy(r)))],
    };
    if ("domainMatcher" in provider) section.domainMatcher = copy(provider.domainMatcher);
    if ("balancers" in provider) section.balancers = copy(provider.balancers);
    return section;
  }
  const strategy = options.routing?.domainStrategy;
  return {
    domainStrategy:
      strategy === "AsIs" || strategy === "IPIfNonMatch" || strategy === "IPOnDemand" ? strategy : "IPIfNonMatch",
    rules: [privateRule, ...optionRules(options.routing)],
  };
}

export function buildMobileXrayConfig(
  node: NodeRecord,
  socksPort = 10808,
  httpPort = 10809,
  listen = "127.0.0.1",
  apiPort = 0,
  options: MobileXrayOptions = {},
): JsonObject {
  if (node.providerConfig) throw new Error(PROVIDER_CONFIG_NEEDS_BACKEND);
  const sniffing = { enabled: true, destOverride: ["http", "tls"] };
  const inbounds: JsonObject[] = [
    { tag: "socks-in", port: socksPort, listen, protocol: "socks", settings: { auth: "noauth", udp: true }, sniffing },
    { tag: "http-in", port: httpPort, listen, protocol: "http", settings: {}, sniffing: copy(sniffing) },
  ];

  const proxy = patchProxy(proxyOutbound(node), options);
  const domainStrategy = options.ipPref === "ipv4" ? "UseIPv4" : options.ipPref === "ipv6" ? "UseIPv6" : "AsIs";
  const outbounds: JsonObject[] = [
    proxy,
    { tag: "direct", protocol: "freedom", settings: { domainStrategy } },
    { tag: "block", protocol: "blackhole" },
  ];
  if (options.fragment) {
    const f = options.fragment;
    outbounds.push({
      tag: "fragment",
      protocol: "freedom",
      settings: {
        fragment: { packets: f.packets || "1-3", length: f.length || "50-100", interval: f.interval || "10-20" },
      },
    });
  }

  const doc: JsonObject = { log: { loglevel: "warning" }, inbounds, outbounds };
  if (node.providerDns) doc.dns = copy(node.providerDns);
  const observatory = node.providerObservatory;
  if (observatory) {
    if (observatory.burstObservatory !== undefined) doc.burstObservatory = copy(observatory.burstObservatory);
    if (observatory.observatory !== undefined) doc.observatory = copy(observatory.observatory);
  }
  const routing = routingSection(node, options);
  doc.routing = routing;

  if (apiPort > 0) {
    inbounds.push({
      tag: "api",
      listen: "127.0.0.1",
      port: apiPort,
      protocol: "dokodemo-door",
      settings: { address: "127.0.0.1" },
    });
    doc.stats = {};
    doc.api = { tag: "api", services: ["StatsService"] };
    doc.policy = {
      system: {
        statsInboundUplink: true,
        statsInboundDownlink: true,
        statsOutboundUplink: true,
        statsOutboundDownlink: true,
      },
    };
    (routing.rules as JsonObject[]).unshift(field({ inboundTag: ["api"], outboundTag: "api" }));
  }
  return doc;
}
