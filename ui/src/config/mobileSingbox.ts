// sing-box outbounds for every node kind and the mobile TUN document handed to the vpn plugin.

import type { JsonObject, NodeRecord } from "../model/node";
import { bareHost, decimal, param, percentDecodeLoose, readLinkUrl, readVmessJson, vmessText, type LinkParts } from "./linkReader";
import { shadowsocksCredentials } from "./mobileXray";
import { hostCidr, hysteria2Outbound, TUN_ADDRESSES } from "./singbox";

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function obj(value: unknown): JsonObject {
  return isObject(value) ? value : {};
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

interface TransportFields {
  network: string;
  path: string;
  host: string;
  serviceName: string;
}

function transport(t: TransportFields): JsonObject | undefined {
  switch (t.network) {
    case "ws":
      return { type: "ws", path: t.path || "/", ...(t.host ? { headers: { Host: t.host } } : {}) };
    case "grpc":
      return { type: "grpc", service_name: t.serviceName };
    case "httpupgrade":
      return { type: "httpupgrade", path: t.path || "/", ...(t.host ? { host: t.host } : {}) };
    default:
      return undefined;
  }
}

interface TlsFields {
  security: string;
  serverName: string;
  fingerprint: string;
  insecure: boolean;
  publicKey: string;
  shortId: string;
}

function tls(t: TlsFields): JsonObject | undefined {
  const utls = { enabled: true, fingerprint: t.fingerprint || "chrome" };
  if (t.security === "reality") {
    return {
      enabled: true,
      server_name: t.serverName,
      utls,
      reality: { enabled: true, public_key: t.publicKey, short_id: t.shortId },
    };
  }
  if (t.security === "tls") return { enabled: true, server_name: t.serverName, insecure: t.insecure, utls };
  return undefined;
}

function withExtras(outbound: JsonObject, tlsObject?: JsonObject, transportObject?: JsonObject): JsonObject {
  if (tlsObject) outbound.tls = tlsObject;
  if (transportObject) outbound.transport = transportObject;
  return outbound;
}

/** A sing-box outbound tagged "proxy" from an Xray outbound (a provider's JSON subscription). */
export function singboxOutboundFromXray(xray: JsonObject): JsonObject {
  const protocol = text(xray.protocol);
  const settings = obj(xray.settings);
  const list = Array.isArray(settings.vnext) ? settings.vnext : Array.isArray(settings.servers) ? settings.servers : [];
  const server = obj(list[0]);
  const user = obj(Array.isArray(server.users) ? server.users[0] : undefined);
  const stream = obj(xray.streamSettings);
  const security = text(stream.security);
  const tlsSettings = obj(security === "reality" ? stream.realitySettings : stream.tlsSettings);
  const network = text(stream.network);
  const ws = obj(stream.wsSettings);
  const grpc = obj(stream.grpcSettings);
  const upgrade = obj(stream.httpupgradeSettings);
  const transportObject = transport({
    network,
    path: text(network === "httpupgrade" ? upgrade.path : ws.path),
    host: network === "httpupgrade" ? text(upgrade.host) : text(obj(ws.headers).Host) || text(ws.host),
    serviceName: text(grpc.serviceName) || text(grpc.service_name),
  });
  const tlsObject = tls({
    security,
    serverName: text(tlsSettings.serverName),
    fingerprint: text(tlsSettings.fingerprint),
    insecure: tlsSettings.allowInsecure === true,
    publicKey: text(tlsSettings.publicKey),
    shortId: text(tlsSettings.shortId),
  });
  const base = { tag: "proxy", server: server.address, server_port: server.port };
  switch (protocol) {
    case "vless": {
      const out: JsonObject = { type: "vless", ...base, uuid: user.id, packet_encoding: "xudp" };
      if (text(user.flow).includes("vision")) out.flow = user.flow;
      return withExtras(out, tlsObject, transportObject);
    }
    case "vmess":
      return withExtras(
        { type: "vmess", ...base, uuid: user.id, security: text(user.security) || "auto", alter_id: user.alterId ?? 0 },
        tlsObject,
        transportObject,
      );
    case "trojan":
      return withExtras(
        { type: "trojan", ...base, password: server.password },
        tlsObject ?? {
          enabled: true,
          server_name: text(tlsSettings.serverName) || text(server.address),
          utls: { enabled: true, fingerprint: "chrome" },
        },
        transportObject,
      );
    case "shadowsocks":
      return { type: "shadowsocks", ...base, method: server.method, password: server.password };
    default:
      throw new Error(`Android: протокол ${protocol} (из JSON-подписки) пока не поддержан`);
  }
}

function linkTls(parts: LinkParts, security: string): JsonObject | undefined {
  return tls({
    security,
    serverName: param(parts, "sni", bareHost(parts.host)),
    fingerprint: param(parts, "fp"),
    insecure: false,
    publicKey: param(parts, "pbk"),
    shortId: param(parts, "sid"),
  });
}

function linkTransport(parts: LinkParts): JsonObject | undefined {
  return transport({
    network: param(parts, "type"),
    path: param(parts, "path"),
    host: param(parts, "host"),
    serviceName: param(parts, "serviceName") || param(parts, "service_name"),
  });
}

function vmessNodeOutbound(node: NodeRecord): JsonObject {
  const v = readVmessJson(node.rawLink);
  const net = vmessText(v, "net", "tcp");
  const out: JsonObject = {
    type: "vmess",
    tag: "proxy",
    server: v.add,
    server_port: decimal(v.port) || 443,
    uuid: v.id,
    security: "auto",
    alter_id: decimal(v.aid) ?? 0,
  };
  if (v.tls === "tls") {
    out.tls = { enabled: true, server_name: vmessText(v, "sni") || vmessText(v, "host") || vmessText(v, "add"), insecure: false };
  }
  if (net === "ws" || net === "grpc") {
    const t = transport({ network: net, path: vmessText(v, "path"), host: vmessText(v, "host"), serviceName: vmessText(v, "path") });
    if (t) out.transport = t;
  }
  return out;
}

/** A sing-box outbound tagged "proxy" for any node kind. */
export function singboxOutboundFromNode(node: NodeRecord): JsonObject {
  if (node.outbound) return singboxOutboundFromXray(node.outbound);
  if (node.type === "hysteria2") return hysteria2Outbound(node);
  if (node.type === "vmess") return vmessNodeOutbound(node);
  if (node.type !== "vless" && node.type !== "trojan" && node.type !== "shadowsocks") {
    throw new Error(`sing-box outbound для ${node.type} не поддержан`);
  }
  const parts = readLinkUrl(node.rawLink);
  const base = { tag: "proxy", server: bareHost(parts.host), server_port: parts.port ?? 443 };
  if (node.type === "shadowsocks") return { type: "shadowsocks", ...base, ...shadowsocksCredentials(parts) };
  if (node.type === "vless") {
    const out: JsonObject = { type: "vless", ...base, uuid: parts.user, packet_encoding: "xudp" };
    const flow = param(parts, "flow");
    if (flow.includes("vision")) out.flow = flow;
    return withExtras(out, linkTls(parts, param(parts, "security", "none")), linkTransport(parts));
  }
  const security = param(parts, "security", "tls");
  return withExtras(
    { type: "trojan", ...base, password: percentDecodeLoose(parts.user) },
    security === "none" ? undefined : linkTls(parts, security === "reality" ? "reality" : "tls"),
    linkTransport(parts),
  );
}

export interface MobileTunRequest {
  node: NodeRecord;
  serverIp?: string;
  appPackages?: string[];
  onlySelected?: boolean;
  socksUpstreamPort?: number;
  allowLan?: boolean;
  mux?: boolean;
}

/** The sing-box TUN document the mobile vpn plugin runs. */
export function buildMobileTunConfig(request: MobileTunRequest): JsonObject {
  const { serverIp, socksUpstreamPort } = request;
  const proxy: JsonObject = socksUpstreamPort
    ? { type: "socks", tag: "proxy", server: "127.0.0.1", server_port: socksUpstreamPort, version: "5" }
    : singboxOutboundFromNode(request.node);
  if (!socksUpstreamPort && serverIp) {
    const tlsObject = proxy.tls;
    if (isObject(tlsObject) && !tlsObject.server_name) tlsObject.server_name = proxy.server;
    proxy.server = serverIp;
  }
  // hysteria2 runs over QUIC and takes no multiplex section.
  if (request.mux && !socksUpstreamPort && proxy.type !== "socks" && proxy.type !== "hysteria2") {
    proxy.multiplex = { enabled: true, protocol: "h2mux", max_streams: 8, padding: false };
  }

  const inbound: JsonObject = {
    type: "tun",
    tag: "tun-in",
    address: [...TUN_ADDRESSES],
    auto_route: true,
    stack: "gvisor",
  };
  const packages = (request.appPackages ?? []).map((p) => p.trim()).filter((p) => p !== "");
  if (packages.length > 0) inbound[request.onlySelected ? "include_package" : "exclude_package"] = packages;

  const rules: JsonObject[] = [];
  if (socksUpstreamPort && serverIp) rules.push({ ip_cidr: [hostCidr(serverIp)], outbound: "direct" });
  rules.push({ action: "sniff" });
  rules.push({ protocol: "dns", action: "hijack-dns" });
  if (request.allowLan) rules.push({ ip_is_private: true, outbound: "direct" });

  return {
    log: { level: "warn" },
    dns: {
      servers: [{ type: "https", tag: "remote", server: "1.1.1.1", detour: "proxy" }],
      final: "remote",
      strategy: "prefer_ipv4",
    },
    inbounds: [inbound],
    outbounds: [proxy, { type: "direct", tag: "direct" }],
    route: { auto_detect_interface: true, final: "proxy", rules },
  };
}
