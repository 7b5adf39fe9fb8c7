// Share links read into node records. Pure: nothing here fails outward; an unreadable link
// becomes the placeholder record.

import { parseJson } from "../lib/json";
import { percentDecode, readLinkUrl, type LinkUrl } from "./linkUrl";
import type { KorvantideParams, NodeRecord } from "./node";
import { decodeBase64Bytes, firstText, leadingInteger, objectOf, textOf } from "./readers";

/** A line that begins with a share-link scheme in any letter case. */
export const SHARE_LINK_PATTERN = /^(?:vless|vmess|trojan|ss|hysteria2|hy2|korvantide):\/\//i;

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
  // Most links name neither: their defaults need no lower-casing.
  const net = typeof network === "string" ? network.toLowerCase() : "tcp";
  const sec = typeof security === "string" ? security.toLowerCase() : "";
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

function korvantideParams(url: LinkUrl, token: string): KorvantideParams {
  const cc = (url.param("cc") ?? "").toLowerCase() === "cubic" ? "cubic" : "brutal";
  const streamsText = url.param("max_streams") ?? url.param("streams");
  const streams = leadingInteger(streamsText);
  const params: KorvantideParams = {
    token,
    sni: url.param("sni") ?? url.host,
    cc,
    maxStreams: streams !== undefined && streams > 0 ? streams : 256,
  };
  const bps = leadingInteger(url.param("brutal_bps"));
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
function legacyShadowsocksRest(link: string, from: number): string | undefined {
  const hashAt = link.indexOf("#", from);
  const bodyEnd = hashAt < 0 ? link.length : hashAt;
  // An "@" is no base64: the link is SIP002, and decoding need not be tried.
  const atSign = link.indexOf("@", from);
  if (atSign >= 0 && atSign < bodyEnd) return undefined;
  const bytes = decodeBase64Bytes(link.slice(from, bodyEnd));
  const decoded = bytes && decodeUtf8(bytes);
  if (!decoded) return undefined;
  const at = decoded.lastIndexOf("@");
  if (at <= 0 || !decoded.slice(0, at).includes(":")) return undefined;
  return `user@${decoded.slice(at + 1)}${hashAt < 0 ? "" : link.slice(hashAt)}`;
}

/** The transport label of a link; shadowsocks shows none. */
function urlLinkTransport(type: UrlScheme, url: LinkUrl): string | undefined {
  switch (type) {
    case "vless":
      return transportLabel(url.param("type") ?? undefined, url.param("security") ?? undefined);
    case "trojan":
      return transportLabel(url.param("type") ?? undefined, url.param("security") ?? "tls");
    case "shadowsocks":
      return undefined;
    case "hysteria2":
      return "Hysteria2";
    case "korvantide":
      return "KorvanTide";
  }
}

function parseUrlLink(row: UrlSchemeRow, link: string, id: string): NodeRecord {
  const legacy = row.type === "shadowsocks" ? legacyShadowsocksRest(link, row.prefix.length) : undefined;
  const url = legacy === undefined ? readLinkUrl(link, row.prefix.length) : readLinkUrl(legacy);
  if (!url) return placeholder(link, id, "not a valid URL");
  const name = url.name;
  if (name === undefined) return placeholder(link, id, "name is not valid percent-encoded UTF-8");
  let korvan: KorvantideParams | undefined;
  if (row.type === "korvantide") {
    const token = percentDecode(url.userinfo);
    if (token === undefined) return placeholder(link, id, "token is not valid percent-encoded UTF-8");
    korvan = korvantideParams(url, token);
  }

  let port = url.port;
  if (row.defaultPort !== null && (port === null || port === 0)) port = row.defaultPort;
  const transport = urlLinkTransport(row.type, url);
  const nodeName = name || row.defaultName;
  // Each record is made whole in one literal, not grown a key at a time: a list may hold millions.
  if (transport === undefined) return { id, name: nodeName, address: url.host, port, type: row.type, rawLink: link };
  const record: NodeRecord = { id, name: nodeName, address: url.host, port, type: row.type, rawLink: link, transport };
  if (korvan) record.korvan = korvan;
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
  const read = parseJson(jsonText);
  if (!read.ok) return placeholder(link, id, "vmess payload is not JSON");
  const value = read.value;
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

/** True for the placeholder of an unreadable link or configuration. */
export function isPlaceholder(node: NodeRecord): boolean {
  return node.type === "unknown";
}

/**
 * Reads share links one at a time, the id of each its position among them, and keeps the nodes of
 * those that read. A body's lines are read into it as they come.
 */
export class ShareLinkList {
  /** The nodes of the links that read, in their order. */
  readonly nodes: NodeRecord[] = [];
  private read = 0;

  /** How many links were read, unreadable ones included. */
  get count(): number {
    return this.read;
  }

  add(link: string): void {
    const node = parseShareLink(link, String(this.read));
    this.read += 1;
    if (!isPlaceholder(node)) this.nodes.push(node);
  }
}
