// Full provider Xray configurations read into node records, and the readers of a record that look
// into its configuration. Pure; nothing here throws.

import type { JsonObject, KorvantideParams, NodeRecord } from "./node";
import { firstText, isObject, leadingInteger, numberOf, objectOf, textOf } from "./readers";
import { parseShareLink, transportLabel } from "./shareLinkReader";

const SERVICE_NAMES = new Set(["freedom", "blackhole", "dns", "direct", "block", "loopback"]);

function protocolOf(outbound: unknown): string {
  return isObject(outbound) ? (textOf(outbound.protocol) ?? "") : "";
}

/** The outbound that carries traffic: the first whose protocol and tag are no service names. */
export function mainOutbound(outbounds: readonly unknown[]): JsonObject | undefined {
  const carriers = outbounds.filter((o): o is JsonObject => {
    const protocol = protocolOf(o);
    return protocol !== "" && !SERVICE_NAMES.has(protocol);
  });
  return carriers.find((o) => !SERVICE_NAMES.has(textOf(o.tag) ?? "")) ?? carriers[0];
}

/** Address and port of an outbound's first server; the port is 443 when it does not read. */
export function outboundEndpoint(outbound: unknown): { address: string; port: number } {
  const settings = objectOf(isObject(outbound) ? outbound.settings : undefined);
  const servers = [settings.vnext, settings.servers].find((list) => Array.isArray(list) && list.length > 0);
  const entry = objectOf(Array.isArray(servers) ? servers[0] : undefined);
  const address = firstText(entry.address, settings.address) ?? "";
  const port = numberOf(entry.port ?? settings.port ?? 443);
  return { address, port: Number.isNaN(port) || port === 0 ? 443 : port };
}

/** A bare IPv6 address goes into brackets, so the link reads back. */
function linkHost(host: string): string {
  return host.includes(":") && !host.startsWith("[") ? `[${host}]` : host;
}

/** The hysteria2 share link for an Xray hysteria2 outbound. */
export function hysteria2LinkFromOutbound(outbound: unknown, name: string): string {
  const out = objectOf(outbound);
  const settings = objectOf(out.settings);
  const stream = objectOf(out.streamSettings);
  const hysteria = objectOf(stream.hysteriaSettings);
  const tls = objectOf(stream.tlsSettings);

  const auth = firstText(hysteria.auth, hysteria.password, settings.auth) ?? "";
  const host = linkHost(textOf(settings.address) ?? "");
  const port = settings.port ?? 443;

  const query = new URLSearchParams();
  const sni = firstText(tls.serverName);
  if (sni !== undefined) query.append("sni", sni);
  if (Array.isArray(tls.alpn) && tls.alpn.length > 0) query.append("alpn", tls.alpn.join(","));
  if (tls.allowInsecure === true) query.append("insecure", "1");
  const obfs = firstText(hysteria.obfsPassword, hysteria.obfs_password, hysteria.obfs);
  if (obfs !== undefined) {
    query.append("obfs", "salamander");
    query.append("obfs-password", obfs);
  }
  const search = query.toString();
  return (
    `hysteria2://${encodeURIComponent(auth)}@${host}:${String(port)}` +
    (search ? `?${search}` : "") +
    `#${encodeURIComponent(name)}`
  );
}

function positiveLeading(value: unknown, fallback: number): number | undefined {
  const n = leadingInteger(String(value ?? fallback));
  return n !== undefined && n > 0 ? n : undefined;
}

function korvantideFromOutbound(main: JsonObject, id: string, name: string): NodeRecord {
  const settings = objectOf(main.settings);
  const server = firstText(settings.server);
  const token = firstText(settings.token);
  const portValue = numberOf(settings.serverPort);
  const port = Number.isNaN(portValue) || portValue === 0 ? 4433 : portValue;
  if (server === undefined || token === undefined) {
    return { id, name, address: server ?? "", port, type: "unknown", rawLink: "" };
  }
  const tlsSettings = objectOf(objectOf(main.streamSettings).tlsSettings);
  const cc = settings.disableBrutal === true ? "cubic" : "brutal";
  const korvan: KorvantideParams = {
    token,
    sni: firstText(objectOf(settings.tls).serverName, tlsSettings.serverName) ?? server,
    cc,
    maxStreams: positiveLeading(settings.maxStreams, 256) ?? 256,
  };
  const bps = positiveLeading(settings.brutalBps, 0);
  if (cc === "brutal" && bps !== undefined) korvan.brutalBps = bps;
  return { id, name, address: server, port, type: "korvantide", transport: "KorvanTide", rawLink: "", korvan };
}

const OUTBOUND_TYPES: Record<string, NodeRecord["type"]> = {
  vless: "vless",
  vmess: "vmess",
  trojan: "trojan",
  shadowsocks: "shadowsocks",
  ss: "shadowsocks",
};

function copyOf<T>(value: T): T {
  return structuredClone(value);
}

function providerSections(config: JsonObject): Partial<NodeRecord> {
  const sections: Partial<NodeRecord> = {};
  if (isObject(config.dns)) sections.providerDns = copyOf(config.dns);
  const routing = config.routing;
  if (isObject(routing) && Array.isArray(routing.rules) && routing.rules.length > 0) {
    sections.providerRouting = copyOf(routing);
  }
  const observatory: JsonObject = {};
  if (config.burstObservatory != null) observatory.burstObservatory = copyOf(config.burstObservatory);
  if (config.observatory != null) observatory.observatory = copyOf(config.observatory);
  if (Object.keys(observatory).length > 0) sections.providerObservatory = observatory;
  return sections;
}

function readProviderConfig(config: unknown, id: string): NodeRecord | undefined {
  if (!isObject(config)) return undefined;
  const name = firstText(config.remarks, config.tag) ?? "Node";
  const outbounds = config.outbounds ?? [];
  if (!Array.isArray(outbounds)) return undefined;
  const main = mainOutbound(outbounds);
  if (!main) return undefined;
  const protocol = protocolOf(main).toLowerCase();

  if (protocol === "hysteria2") {
    return { ...parseShareLink(hysteria2LinkFromOutbound(main, name), id), name };
  }
  if (protocol === "korvantide") return korvantideFromOutbound(main, id, name);

  const { address, port } = outboundEndpoint(main);
  const type = OUTBOUND_TYPES[protocol];
  if (type) {
    const stream = objectOf(main.streamSettings);
    return {
      id,
      name,
      address,
      port,
      type,
      transport: transportLabel(stream.network, stream.security),
      rawLink: "",
      outbound: { ...copyOf(main), tag: "proxy" },
      ...providerSections(config),
      providerConfig: copyOf(config),
    };
  }
  return { id, name, address, port, type: "xray", rawLink: "", providerConfig: copyOf(config) };
}

/** A node for one full provider configuration; nothing when it has no outbound that carries traffic. */
export function nodeFromProviderConfig(config: unknown, id: string): NodeRecord | undefined {
  try {
    return readProviderConfig(config, id);
  } catch (error) {
    console.warn(`provider configuration ${id} unreadable: ${error instanceof Error ? error.message : "?"}`);
    return undefined;
  }
}

// ---- readers of a record ------------------------------------------------------------------------

/** The protocol that serves a record, lower-cased: its configuration's main outbound, else its type. */
export function effectiveProtocol(node: NodeRecord): string {
  const config = objectOf(node.providerConfig);
  const fromConfig = Array.isArray(config.outbounds) ? mainOutbound(config.outbounds) : undefined;
  const outbound = fromConfig ?? (isObject(node.outbound) ? node.outbound : undefined);
  const protocol = firstText(outbound?.protocol) ?? textOf(node.type) ?? "";
  return protocol.toLowerCase();
}

/** True for nodes probed over QUIC. */
export function isQuicNode(node: NodeRecord): boolean {
  const protocol = effectiveProtocol(node);
  return protocol === "hysteria" || protocol === "hysteria2" || protocol === "korvantide";
}
