// Share links read into node records. Pure: nothing here fails outward; an unreadable link
// becomes the placeholder record.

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
  /** The user part before "@", still percent-encoded; a colon inside it belongs to it. */
  userinfo: string;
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
    // The URL parser splits the user part at its first colon; the token is the whole of it.
    userinfo: url.password === "" ? url.username : `${url.username}:${url.password}`,
    fragment: url.hash.slice(1),
    // Most links of a long list are read for their host alone: the query is parsed when asked.
    get query() {
      return url.searchParams;
    },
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
      const token = percentDecode(url.userinfo);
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

/** True for the placeholder of an unreadable link or configuration. */
export function isPlaceholder(node: NodeRecord): boolean {
  return node.type === "unknown";
}
