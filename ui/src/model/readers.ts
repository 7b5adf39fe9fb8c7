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

// The value of each base64 character of both alphabets; -1 for any other ASCII character.
const BASE64_VALUES = (() => {
  const table = new Int8Array(128).fill(-1);
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (let i = 0; i < alphabet.length; i += 1) table[alphabet.charCodeAt(i)] = i;
  table["-".charCodeAt(0)] = 62;
  table["_".charCodeAt(0)] = 63;
  return table;
})();

const EQUALS = 0x3d;

/**
 * URL-safe or standard base64, trailing "=" optional but never more than the last group lacks;
 * nothing when it does not decode. Decoded in one pass: a body of 32 MB may be one base64 text.
 */
export function decodeBase64Bytes(value: string): Uint8Array | undefined {
  let length = value.length;
  let padding = 0;
  while (value.charCodeAt(length - 1) === EQUALS) {
    length -= 1;
    padding += 1;
  }
  const partial = length % 4;
  if (length === 0 || partial === 1 || padding > (4 - partial) % 4) return undefined;
  const bytes = new Uint8Array(Math.floor((length * 3) / 4));
  const digit = (i: number) => {
    const c = value.charCodeAt(i);
    return c < 128 ? BASE64_VALUES[c] : -1;
  };
  // Whole groups of four characters give three bytes each.
  const whole = length - partial;
  let out = 0;
  for (let i = 0; i < whole; i += 4) {
    const a = digit(i);
    const b = digit(i + 1);
    const c = digit(i + 2);
    const d = digit(i + 3);
    if ((a | b | c | d) < 0) return undefined;
    const group = (a << 18) | (b << 12) | (c << 6) | d;
    bytes[out] = group >> 16;
    bytes[out + 1] = group >> 8;
    bytes[out + 2] = group;
    out += 3;
  }
  // A last group of two or three characters gives one or two bytes; its unused low bits are dropped.
  if (partial > 0) {
    const a = digit(whole);
    const b = digit(whole + 1);
    const c = partial === 3 ? digit(whole + 2) : 0;
    if ((a | b | c) < 0) return undefined;
    const group = (a << 18) | (b << 12) | (c << 6);
    bytes[out] = group >> 16;
    if (partial === 3) bytes[out + 1] = group >> 8;
  }
  return bytes;
}
