// @vitest-environment node
// Whatever else a body holds, an unreadable line or entry never costs the readable ones.
import fc from "fast-check";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { parseSubscriptionResponse } from "../../src/model/subscriptionParse";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

// A host label the URL rules accept: "xn--" starts a Punycode label, which must decode.
const host = fc.stringMatching(/^[a-z][a-z0-9-]{0,10}$/).filter((label) => !label.startsWith("xn--"));

const goodLink = fc
  .tuple(fc.constantFrom("vless", "trojan", "hy2"), host, fc.integer({ min: 1, max: 65535 }))
  .map(([scheme, host, port]) => `${scheme}://user@${host}.example:${port}#${host}`);

// One line of anything: a link of a known scheme with a broken port, a capitalised scheme, prose.
const badLine = fc.oneof(
  fc.string({ unit: "grapheme", maxLength: 40 }).map((s) => s.replace(/[\r\n]/g, " ")),
  fc.stringMatching(/^[a-z]{1,8}$/).map((h) => `vless://u@${h}.example:99999`),
  fc.stringMatching(/^[a-z]{1,8}$/).map((h) => `VLESS://u@${h}.example:443`),
  fc.constant("vmess://!!"),
);

const line = fc.oneof({ arbitrary: goodLink.map((link) => ({ link })), weight: 1 }, { arbitrary: badLine.map((bad) => ({ bad })), weight: 2 });

describe("a body with unreadable lines", () => {
  it("keeps every readable link under its position among the lines that are not comments", () => {
    fc.assert(
      fc.property(fc.array(line, { maxLength: 30 }).filter((ls) => ls.some((l) => "link" in l)), (lines) => {
        const body = lines.map((l) => ("link" in l ? l.link : l.bad)).join("\n");
        const expected: string[] = [];
        let position = 0;
        for (const l of lines) {
          const text = ("link" in l ? l.link : l.bad).trim();
          if (text === "" || text.startsWith("#") || text.startsWith(";")) continue;
          if ("link" in l) expected.push(`${position}:${l.link}`);
          position += 1;
        }
        const { nodes } = parseSubscriptionResponse({ body });
        expect(nodes.map((n) => `${n.id}:${n.rawLink}`)).toEqual(expected);
      }),
    );
  });
});

describe("a JSON list with unreadable configurations", () => {
  const goodConfig = fc
    .stringMatching(/^[a-z]{1,8}$/)
    .map((name) => ({ remarks: name, outbounds: [{ protocol: "vless", settings: { vnext: [{ address: `${name}.example`, port: 443 }] } }] }));
  const badEntry = fc.oneof(
    fc.jsonValue().filter((v) => !(typeof v === "object" && v !== null && "outbounds" in v)),
    fc.constant({ outbounds: "not a list" }),
    fc.constant({ outbounds: [{ protocol: "freedom" }] }),
    fc.constant({ outbounds: [null, 7, { tag: "x" }] }),
  );

  it("keeps every readable configuration under its position in the list", () => {
    fc.assert(
      fc.property(
        fc.array(fc.oneof(goodConfig.map((good) => ({ good })), badEntry.map((bad) => ({ bad }))), { maxLength: 20 }),
        goodConfig,
        (entries, last) => {
          const list = [...entries, { good: last }];
          const body = JSON.stringify(list.map((e) => ("good" in e ? e.good : e.bad)));
          const expected = list.flatMap((e, i) => ("good" in e ? [`${i}:${e.good.remarks}`] : []));
          const { nodes } = parseSubscriptionResponse({ body });
          expect(nodes.map((n) => `${n.id}:${n.name}`)).toEqual(expected);
        },
      ),
    );
  });
});

describe("the image address of a text line", () => {
  // The address as a lazy pattern defines it: the shortest run from an "http(s)://" to an image
  // extension, leftmost first, with a directly following query.
  const DEFINITION = /https?:\/\/[^\s"'<>]*?\.(?:png|jpe?g|webp|ico|svg)(?:\?[^\s"'<>]*)?/i;
  const piece = fc.constantFrom(
    "http://",
    "HTTPS://",
    "https://",
    "https:/",
    "htt",
    "p://",
    ".png",
    ".JPeG",
    ".jpg",
    ".jp",
    ".svg",
    ".ico",
    ".webp",
    "webp",
    ".",
    "?",
    "?v=1",
    "a",
    "/",
    " ",
    "\t",
    '"',
    "'",
    "<",
    ">",
    "#",
  );
  const comment = fc.boolean();

  it("is the first one the pattern finds, comment or link line", () => {
    fc.assert(
      fc.property(comment, fc.array(piece, { maxLength: 24 }), (isComment, pieces) => {
        const line = `${isComment ? "#" : ""}${pieces.join("")}`.trim();
        fc.pre(line !== "" && !line.startsWith(";"));
        const { logoUrl } = parseSubscriptionResponse({ body: `${line}\nvless://u@h.example:1#n` });
        expect(logoUrl).toBe(DEFINITION.exec(line)?.[0]);
      }),
      { numRuns: 2000 },
    );
  });

  // A logo comment sets the logo, or empties it, after which the lines' image addresses count again.
  const bodyLine = fc.oneof(
    fc.constantFrom("", " L", " https://l.example/x.png").map((value) => ({ text: `#logo:${value}`, logo: value })),
    fc.tuple(fc.constantFrom("#", "vless://u@h.example:1#"), fc.array(piece, { maxLength: 12 })).map(([start, pieces]) => ({
      text: start + pieces.join(""),
      logo: undefined,
    })),
  );

  it("over many lines is the first one the pattern finds while no logo is set", () => {
    fc.assert(
      fc.property(fc.array(bodyLine, { maxLength: 12 }), (lines) => {
        let expected: string | undefined;
        for (const { text, logo } of lines) {
          if (logo !== undefined) expected = logo.trim();
          if (!expected) expected = DEFINITION.exec(text.trim())?.[0] ?? expected;
        }
        const body = [...lines.map((l) => l.text), "vless://u@h.example:1#n"].join("\n");
        expect(parseSubscriptionResponse({ body }).logoUrl).toBe(expected);
      }),
      { numRuns: 2000 },
    );
  });
});
