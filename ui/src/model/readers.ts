// Small readers of outside data shared by the link and subscription parsers; none of them throws.

import type { JsonObject } from "./node";

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The value when it is a JSON object, else an empty one. */
export function objectOf(value: unknown): JsonObject {
  return isObject(value) ? value : {};
}

export function textOf(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** The first argument that is a non-empty text. */
export function firstText(...values: unknown[]): string | undefined {
  for (const value of values) if (typeof value === "string" && value !== "") return value;
  return undefined;
}

// Values too large for a double (JSON reads 1e400 as Infinity) count as no number: JSON would
// write them as null.

/** The decimal integer at the start of a text (leading blanks and a sign allowed), else nothing. */
export function leadingInteger(value: unknown): number | undefined {
  if (typeof value !== "string") return undefined;
  const match = /^\s*([+-]?\d+)/.exec(value);
  const n = match ? Number(match[1]) : Number.NaN;
  return Number.isFinite(n) ? n : undefined;
}

/** A finite JSON number, or a text that reads whole as one; NaN otherwise. */
export function numberOf(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : Number.NaN;
}

const BASE64_CHARS = /^[A-Za-z0-9+/_-]+={0,2}$/;

/** URL-safe or standard base64, trailing "=" optional; nothing when it does not decode. */
export function decodeBase64Bytes(value: string): Uint8Array | undefined {
  if (!BASE64_CHARS.test(value)) return undefined;
  let normalised = value.replace(/-/g, "+").replace(/_/g, "/");
  if (normalised.length % 4 === 1) return undefined;
  while (normalised.length % 4 !== 0) normalised += "=";
  let binary: string;
  try {
    binary = atob(normalised);
  } catch {
    return undefined;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
