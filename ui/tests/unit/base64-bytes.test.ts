// @vitest-environment node
// The one-pass base64 reader of links and bodies against the platform's atob under the same
// rules: either alphabet, "=" optional, never more "=" than the last group lacks.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { decodeBase64Bytes } from "../../src/model/readers";

function byAtob(value: string): number[] | undefined {
  if (!/^[A-Za-z0-9+/_-]+={0,2}$/.test(value)) return undefined;
  let normalised = value.replace(/-/g, "+").replace(/_/g, "/");
  if (normalised.length % 4 === 1) return undefined;
  while (normalised.length % 4 !== 0) normalised += "=";
  try {
    return Array.from(atob(normalised), (c) => c.charCodeAt(0));
  } catch {
    return undefined;
  }
}

const read = (value: string) => {
  const bytes = decodeBase64Bytes(value);
  return bytes && Array.from(bytes);
};

describe("decodeBase64Bytes", () => {
  it.each([
    ["standard", "+/8=", [0xfb, 0xff]],
    ["URL-safe", "-_8", [0xfb, 0xff]],
    ["without padding", "YWJj", [0x61, 0x62, 0x63]],
    ["two characters of a group", "YQ", [0x61]],
    ["two characters and their padding", "YQ==", [0x61]],
    ["three characters and one =", "YWI=", [0x61, 0x62]],
    ["unused low bits", "YR", [0x61]],
    ["zero bytes", "AAAA", [0, 0, 0]],
  ])("reads %s", (_, value, bytes) => {
    expect(read(value)).toEqual(bytes);
  });

  it.each([
    ["empty", ""],
    ["only padding", "=="],
    ["one character of a group", "YWJjZ"],
    ["more = than the group lacks", "YWI=="],
    ["= after a whole group", "YWJj="],
    ["three =", "YQ==="],
    ["= inside", "YQ=a"],
    ["white space", "YW Jj"],
    ["a character outside both alphabets", "YW.j"],
    ["a non-ASCII character", "YWJé"],
    ["the first character past ASCII", "YWJ\u0080"],
  ])("refuses %s", (_, value) => {
    expect(decodeBase64Bytes(value)).toBeUndefined();
  });

  it("reads every text as atob does", () => {
    const char = fc.constantFrom(..."AQgwYZaz09+/-_=", " ", ".", "é");
    const text = fc.array(char, { maxLength: 14 }).map((chars) => chars.join(""));
    const encoded = fc
      .tuple(fc.uint8Array({ maxLength: 12 }), fc.boolean(), fc.nat(2))
      .map(([bytes, urlSafe, cut]) => {
        const base64 = Buffer.from(bytes).toString(urlSafe ? "base64url" : "base64");
        return base64.slice(0, base64.length - cut);
      });
    fc.assert(
      fc.property(fc.oneof(text, encoded), (value) => {
        expect(read(value)).toEqual(byAtob(value));
      }),
      { numRuns: 3000 },
    );
  });
});
