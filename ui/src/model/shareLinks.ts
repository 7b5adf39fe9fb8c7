// Share links and full provider configurations turned into node records. Pure: nothing here fails
// outward; an unreadable link becomes the placeholder record.

import type { JsonObject, KorvantideParams, NodeRecord } from "./node";
import { decodeBase64Bytes, firstText, isObject, leadingInteger, numberOf, objectOf, textOf } from "./readers";

/** A line that begins with a share-link scheme in any letter case. */
export const SHARE_LINK_PATTERN = /^(?:vless|vmess|trojan|ss|hysteria2|hy2|korvantide):\/\//i;

const SERVICE_NAMES = new Set(["freedom", "blackhole", "dns", "direct", "block", "loopback"]);

const PLACEHOLDER_NAME = "Unsupported Link";

/** The lines of a text (LF or CR LF), trimmed, that are share links, in their order. */
export function extractShareLinks(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => SHARE_LINK_PATTERN.test(line));
}

function placeholder(link: string, id: string, reason: string): NodeRecord {
  // The link carries the user's credentials: only the reason goes to the console.
  console.warn(`share link ${id} unreadable: ${reason}`);
  return { id, name: PLACEHOLDER_NAME, address: "", port: 0, type: "unknown", rawLink: link };
}

/** Display label of a transport from its network and security (non-texts count as missing). */
export function transportLabel(network?: unknown, security?: unknown): string {
  const net = (textOf(network) ?? "tcp").toLowerCase();
  const sec = (textOf(security) ?? "").toLowerCase();
  if (net === "ws" || net === "websocket") return "WS";
  if (net === "grpc") return "gRPC";
  if (net === "xhttp" || net === "splithttp") return "XHTTP";
  if (net === "http" || net === "h2" || net === "h2c") return "HTTP/2";
  if (net === "kcp" || net === "mkcp") return "mKCP";
  if (sec === "reality") return "Reality";
  if (sec === "tls" || sec === "xtls") return "TLS";
  return "TCP";
}

// ---- URL-style links ----------------------------------------------------------------------------

interface LinkUrl {
  host: string;
  /** The port written in the link; null when it names none. */
  port: number | null;
  username: string;
  fragment: string;
  query: URLSearchParams;
}

function parseUrl(candidate: string): URL | undefined {
  try {
    return new URL(candidate);
  } catch {
    return undefined;
  }
}

/**
 * Reads the part after the scheme under the http rules: the URL parser keeps the host of a
 * non-special scheme as written, while http lower-cases it, gives a name its ASCII form and
 * checks IPv6 addresses. http hides a written port 80 as its default, so a link without a port
 * is read a second time under https, whose default is 443: a port there can only be a written 80.
 */
function readLinkUrl(rest: string): LinkUrl | undefined {
  const url = parseUrl(`http://${rest}`);
  if (!url) return undefined;
  let port: number | null = url.port === "" ? null : Number(url.port);
  if (port === null) {
    const again = parseUrl(`https://${rest}`);
    if (again && again.port !== "") port = Number(again.port);
  }
  return {
    host: url.hostname,
    port,
    username: url.username,
    fragment: url.hash.slice(1),
    query: url.searchParams,
  };
}

/** Percent-decoding as UTF-8; nothing when the text is not valid percent-encoded UTF-8. */
function percentDecode(value: string): string | undefined {
  try {
    return decodeURIComponent(value);
  } catch {
    return undefined;
  }
}

function korvantideParams(url: LinkUrl, token: string): KorvantideParams {
  const cc = (url.query.get("cc") ?? "").toLowerCase() === "cubic" ? "cubic" : "brutal";
  const streamsText = url.query.get("max_streams") ?? url.query.get("streams");
  const streams = leadingInteger(streamsText);
  const params: KorvantideParams = {
    token,
    sni: url.query.get("sni") ?? url.host,
    cc,
    maxStreams: streams !== undefined && streams > 0 ? streams : 256,
  };
  const bps = leadingInteger(url.query.get("brutal_bps"));
  if (cc === "brutal" && bps !== undefined && bps > 0) params.brutalBps = bps;
  return params;
}

type UrlScheme = "vless" | "trojan" | "shadowsocks" | "hysteria2" | "korvantide";

interface UrlSchemeRow {
  prefix: string;
  type: UrlScheme;
  defaultName: string;
  /** Port of a link that names none; hysteria2 and korvantide also take it for port 0. */
  defaultPort: number | null;
}

const URL_SCHEMES: readonly UrlSchemeRow[] = [
  { prefix: "vless://", type: "vless", defaultName: "Unknown VLess", defaultPort: null },
  { prefix: "trojan://", type: "trojan", defaultName: "Unknown Trojan", defaultPort: null },
  { prefix: "ss://", type: "shadowsocks", defaultName: "Unknown ShadowSocks", defaultPort: null },
  { prefix: "korvantide://", type: "korvantide", defaultName: "KorvanTide", defaultPort: 443 },
  { prefix: "hysteria2://", type: "hysteria2", defaultName: "Hysteria2", defaultPort: 443 },
  { prefix: "hy2://", type: "hysteria2", defaultName: "Hysteria2", defaultPort: 443 },
];

const strictUtf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

function decodeUtf8(bytes: Uint8Array): string | undefined {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return undefined;
  }
}

/**
 * The legacy shadowsocks form, "ss://" + base64 of "method:password@host:port" (+ "#name"),
 * rewritten as an authority the URL reader takes; nothing when the link is not of that form.
 * Only the host, port and name go into the record, so the credentials are replaced.
 */
function legacyShadowsocksRest(rest: string): string | undefined {
  const hashAt = rest.indexOf("#");
  const body = hashAt < 0 ? rest : rest.slice(0, hashAt);
  if (body.includes("@")) return undefined;
  const bytes = decodeBase64Bytes(body);
  const decoded = bytes && decodeUtf8(bytes);
  if (!decoded) return undefined;
  const at = decoded.lastIndexOf("@");
  if (at <= 0 || !decoded.slice(0, at).includes(":")) return undefined;
  return `user@${decoded.slice(at + 1)}${hashAt < 0 ? "" : rest.slice(hashAt)}`;
}

function parseUrlLink(row: UrlSchemeRow, link: string, id: string): NodeRecord {
  let rest = link.slice(row.prefix.length);
  if (row.type === "shadowsocks") rest = legacyShadowsocksRest(rest) ?? rest;
  const url = readLinkUrl(rest);
  if (!url) return placeholder(link, id, "not a valid URL");
  const name = percentDecode(url.fragment);
  if (name === undefined) return placeholder(link, id, "name is not valid percent-encoded UTF-8");

  let port = url.port;
  if (row.defaultPort !== null && (port === null || port === 0)) port = row.defaultPort;
  const record: NodeRecord = {
    id,
    name: name || row.defaultName,
    address: url.host,
    port,
    type: row.type,
    rawLink: link,
  };
  switch (row.type) {
    case "vless":
      record.transport = transportLabel(url.query.get("type") ?? undefined, url.query.get("security") ?? undefined);
      break;
    case "trojan":
      record.transport = transportLabel(url.query.get("type") ?? undefined, url.query.get("security") ?? "tls");
      break;
    case "shadowsocks":
      break;
    case "hysteria2":
      record.transport = "Hysteria2";
      break;
    case "korvantide": {
      const token = percentDecode(url.username);
      if (token === undefined) return placeholder(link, id, "token is not valid percent-encoded UTF-8");
      record.transport = "KorvanTide";
      record.korvan = korvantideParams(url, token);
      break;
    }
  }
  return record;
}

// ---- vmess --------------------------------------------------------------------------------------

function vmessPort(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  return leadingInteger(value);
}

function parseVmessLink(link: string, id: string): NodeRecord {
  const bytes = decodeBase64Bytes(link.slice("vmess://".length));
  if (!bytes) return placeholder(link, id, "vmess payload is not base64");
  const jsonText = decodeUtf8(bytes);
  if (jsonText === undefined) return placeholder(link, id, "vmess payload is not UTF-8");
  let value: unknown;
  try {
    value = JSON.parse(jsonText);
  } catch {
    return placeholder(link, id, "vmess payload is not JSON");
  }
  if (value === null) return placeholder(link, id, "vmess payload is JSON null");
  const fields = objectOf(value);
  const record: NodeRecord = {
    id,
    name: firstText(fields.ps) ?? "Unknown VMess",
    address: textOf(fields.add) ?? "",
    type: "vmess",
    transport: transportLabel(fields.net, fields.tls),
    rawLink: link,
  };
  const port = vmessPort(fields.port);
  if (port !== undefined) record.port = port;
  return record;
}

/** Reads one share link; an unreadable link gives the placeholder record. */
export function parseShareLink(link: string, id: string): NodeRecord {
  if (link.startsWith("vmess://")) return parseVmessLink(link, id);
  for (const row of URL_SCHEMES) {
    if (link.startsWith(row.prefix)) return parseUrlLink(row, link, id);
  }
  return placeholder(link, id, "unsupported scheme");
}

// ---- provider configurations --------------------------------------------------------------------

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

/** True for the placeholder of an unreadable link or configuration. */
export function isPlaceholder(node: NodeRecord): boolean {
  return node.type === "unknown";
}
