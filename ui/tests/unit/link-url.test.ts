// @vitest-environment node
// The hand reader of plain links against the URL parser it stands in for: the same text must give
// the same reading, and a text it cannot be sure of must go to the parser.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { readLinkUrl, readLinkUrlByParser, readPlainLinkUrl, type LinkUrl } from "../../src/model/linkUrl";

const KEYS = ["type", "security", "sni", "a", "Z", "a b", "é", ""];

function reading(url: LinkUrl | undefined) {
  if (!url) return undefined;
  const { host, port, userinfo, name } = url;
  return { host, port, userinfo, name, params: KEYS.map((key) => url.param(key)) };
}

// Links are read past their scheme; a rewritten legacy link from its first character.
const PREFIXES = ["vless://", ""];

describe("a plain link", () => {
  it.each([
    "u@a.b:443",
    "0d5c7c2e-5a1e@Node-1.Example.COM:8443?type=ws&security=tls&sni=x#My%20Node",
    "U:P@h.example:80/path?type=grpc#%F0%9F%87%A9%F0%9F%87%AA",
    "u:@h.example:",
    ":pw@h.example",
    "@h.example",
    "h.example",
    "h:0",
    "h:00080",
    "192.168.0.255:1",
    "0.0.0.0",
    "1.2.3.a",
    "a.0xg",
    "tok%2Fen!$&'()*+,~_.@h#a+b?c#d",
    "u@h\\path?type=ws",
    "u@h?a%20b=1&%C3%A9=2&type=a+b#name with spaces",
    "u@h#😀 Ünïcode",
    "u@h/#",
    "u@h?",
    "u@h/a:b?x=1:2#c:d",
    "u@h?a=%F0😀&%C3é=%E2%82é#%F0😀",
    // A query that itself begins with "?".
    "u@h??type=ws",
    // The one capital of the host is its first letter: the whole host still reads lower-cased.
    "u@Amsterdam.example",
  ])("%s is read by hand as the parser reads it", (rest) => {
    for (const prefix of PREFIXES) {
      const plain = readPlainLinkUrl(prefix + rest, prefix.length);
      expect(plain).toBeDefined();
      expect(reading(plain)).toEqual(reading(readLinkUrlByParser(rest)));
    }
  });

  it.each([
    ["an IPv4 number in another form", "u@0x7f.1:1080"],
    ["a short IPv4 number", "u@127.1"],
    ["an IPv4 part with a leading zero", "u@1.2.3.04"],
    ["an IPv4 part above 255", "u@1.2.3.256"],
    ["a hexadecimal last label", "u@a.0X1f"],
    ["a hexadecimal last label ending in a", "u@a.0xa"],
    ["a last label of 0x alone", "u@a.0x"],
    ["a Punycode label", "u@XN--bcher-kva.example"],
    ["a Punycode prefix alone", "u@xn--.example"],
    ["an IPv6 address", "u@[2001:db8::1]:443"],
    ["an empty label", "u@a..b"],
    ["a trailing dot", "u@a.b."],
    ["an empty host", "u@:443"],
    ["a non-ASCII host", "u@bücher.example"],
    ["a percent-encoded host", "u@ho%20st"],
    ["an underscore in the host", "u@a_b.example"],
    ["a second @", "u@v@h.example"],
    ["a colon before the host", "u@:h.example"],
    ["a second colon in the user part", "u:p:q@h.example"],
    ["a character the user part encodes", "u;v@h.example"],
    ["a port above 65535", "u@h:65536"],
    ["a port of six digits", "u@h:000443"],
    ["a port with a letter", "u@h:44a"],
    ["a tab inside", "u@h?type=w\ts"],
    ["a line feed inside", "u@h#a\nb"],
    ["a control character", "u@h#a\u0001"],
    ["a trailing space", "u@h#name "],
    ["a lone surrogate", "u@h#a\ud800b"],
    ["the last lone low surrogate", "u@h#a\udfffb"],
    ["two low surrogates", "u@h#a\udc00\udc00"],
    ["a high surrogate before a character past the low ones", "u@h#a\ud800\ue000"],
    ["a leading slash", "/u@h.example"],
  ])("with %s goes to the parser", (_, rest) => {
    for (const prefix of PREFIXES) {
      expect(readPlainLinkUrl(prefix + rest, prefix.length)).toBeUndefined();
      expect(reading(readLinkUrl(prefix + rest, prefix.length))).toEqual(reading(readLinkUrlByParser(rest)));
    }
  });
});

describe("any link text", () => {
  // Pieces the URL rules treat each in its own way.
  const ODD = [
    ..."@:/\\?#[]%;= \t\n\u0001\u007f\"<>`^{}|é😀\ud800_",
    ...["%zz", "%F0", "%C3%A9", "xn--", "0x", "256", "08"],
  ];
  /** Texts of `common` characters, now and then an odd piece: mostly plain, sometimes not. */
  const textFrom = (common: string, maxLength = 8, minLength = 0) => {
    const piece = fc.oneof(
      { arbitrary: fc.constantFrom(...common), weight: 40 },
      { arbitrary: fc.constantFrom(...ODD), weight: 1 },
    );
    return fc.array(piece, { minLength, maxLength }).map((pieces) => pieces.join(""));
  };
  const user = textFrom("aZ09-._~!$&'()*+,%:");
  const label = fc.oneof(
    { arbitrary: textFrom("aZ09-", 6, 1), weight: 8 },
    { arbitrary: fc.constantFrom("1", "255", "0x1f", "xn--bcher-kva", "XN--a"), weight: 1 },
  );
  const host = fc.array(label, { minLength: 1, maxLength: 4 }).map((labels) => labels.join("."));
  const port = fc.oneof(fc.constant(""), textFrom("0123456789", 6).map((digits) => `:${digits}`));
  const tail = fc
    .tuple(fc.constantFrom("", "/", "?", "#", "\\"), textFrom("aZ09-._~ +%=&?#/'\"<>é😀", 12))
    .map(([start, rest]) => start + rest);
  const shaped = fc
    .tuple(fc.option(user), host, port, tail)
    .map(([u, h, p, t]) => `${u === null ? "" : `${u}@`}${h}${p}${t}`);
  const anyText = textFrom("aZ09-.:@/?#%", 16);

  it("reads as the URL parser reads it", () => {
    fc.assert(
      fc.property(
        fc.constantFrom(...PREFIXES),
        fc.oneof({ arbitrary: shaped, weight: 4 }, { arbitrary: anyText, weight: 1 }),
        (prefix, rest) => {
          expect(reading(readLinkUrl(prefix + rest, prefix.length))).toEqual(reading(readLinkUrlByParser(rest)));
        },
      ),
      { numRuns: 5000 },
    );
  });
});
