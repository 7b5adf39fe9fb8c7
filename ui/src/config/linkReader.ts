// The few link fields the configuration builders need, read the way the node record's reader does:
// the link as a URL (host normalised, form-decoded query, first pair of a name wins) or, for vmess,
// its base64 JSON. Failures throw the reader's own error.

import { decodeBase64Text } from "../lib/base64text";
import { parseJson } from "../lib/json";
import type { JsonObject } from "../model/node";

export interface LinkParts {
  /** The URL host; an IPv6 address keeps its square brackets. */
  host: string;
  /** The port written in the link, none when it names none. */
  port?: number;
  /** Everything before "@" as the URL parser keeps it (still percent-encoded). */
  user: string;
  params: URLSearchParams;
}

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;

export function readLinkUrl(rawLink: string): LinkParts {
  const match = SCHEME.exec(rawLink);
  if (!match) throw new TypeError("Invalid URL");
  const rest = rawLink.slice(match[0].length);
  // Each special scheme drops its own default port; reading under both keeps a written 80 or 443.
  const secure = new URL(`https://${rest}`);
  const plain = new URL(`http://${rest}`);
  const portText = secure.port || plain.port;
  return {
    host: secure.hostname,
    port: portText === "" ? undefined : Number(portText),
    user: secure.password === "" ? secure.username : `${secure.username}:${secure.password}`,
    params: secure.searchParams,
  };
}

const HEX = /^[0-9A-Fa-f]{2}$/;
const lossyUtf8 = new TextDecoder("utf-8");

/**
 * Percent-decoding as the URL standard does it: an escape of two hex digits is a byte, a "%" that
 * starts none stays a "%", and bytes that are not UTF-8 read as U+FFFD. A password may hold a
 * literal "%", so this never throws.
 */
export function percentDecodeLoose(text: string): string {
  const bytes = new TextEncoder().encode(text);
  const out = new Uint8Array(bytes.length);
  let n = 0;
  for (let i = 0; i < bytes.length; i++) {
    const hex = bytes[i] === 0x25 ? String.fromCharCode(bytes[i + 1] ?? 0, bytes[i + 2] ?? 0) : "";
    if (HEX.test(hex)) {
      out[n++] = parseInt(hex, 16);
      i += 2;
    } else {
      out[n++] = bytes[i];
    }
  }
  return lossyUtf8.decode(out.subarray(0, n));
}

/** A query value, or the fallback when the link has none or an empty one. */
export function param(parts: LinkParts, key: string, fallback = ""): string {
  return parts.params.get(key) || fallback;
}

/** The host as sing-box takes a server address: an IPv6 address without its brackets. */
export function bareHost(host: string): string {
  return host.startsWith("[") && host.endsWith("]") ? host.slice(1, -1) : host;
}

/** The JSON object after "vmess://" (standard or URL-safe base64, padding optional). */
export function readVmessJson(rawLink: string): JsonObject {
  const body = rawLink.replace(/^vmess:\/\//i, "");
  const read = parseJson(decodeBase64Text(body));
  if (!read.ok) throw read.error;
  const value = read.value;
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new SyntaxError("vmess: JSON object expected");
  }
  return value as JsonObject;
}

/** A JSON text of a vmess field, or the fallback when it is missing or empty. */
export function vmessText(json: JsonObject, key: string, fallback = ""): string {
  const value = json[key];
  if (value === undefined || value === null || value === "") return fallback;
  return String(value);
}

/** A number, or a text read as the decimal integer at its start; undefined otherwise. */
export function decimal(value: unknown): number | undefined {
  if (typeof value === "number") return value;
  if (typeof value === "string") {
    const n = Number.parseInt(value, 10);
    return Number.isNaN(n) ? undefined : n;
  }
  return undefined;
}
