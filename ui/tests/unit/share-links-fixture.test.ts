// @vitest-environment node
// The interface's link reader against the fixture the back end's reader is tested on
// (brindlemar-core/tests/share_links_fixture_test.cpp): the same link must show the same labels.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import fc from "fast-check";
import { describe, expect, it, vi } from "vitest";
import type { KorvantideParams, NodeRecord } from "../../src/model/node";
import { parseShareLink } from "../../src/model/shareLinks";

interface FixtureRow {
  link: string;
  type: string;
  name: string;
  address: string;
  port: number | null;
  transport: string | null;
  korvan: (Omit<KorvantideParams, "brutalBps"> & { brutalBps: number | null }) | null;
}

/**
 * A file of the repository, looked up from the nearest directory above this one that holds it: the
 * mutation run tests a copy of ui/ made inside ui/, where a fixed relative path finds nothing and
 * the whole file would drop out of the run unnoticed.
 */
function repositoryFile(path: string): string {
  for (let dir = dirname(fileURLToPath(import.meta.url)); ; dir = dirname(dir)) {
    const candidate = join(dir, path);
    if (existsSync(candidate)) return candidate;
    if (dirname(dir) === dir) throw new Error(`${path} is in no directory above this test`);
  }
}

const fixture = JSON.parse(readFileSync(repositoryFile("brindlemar-core/tests/data/share_links.json"), "utf8")) as { links: FixtureRow[]; legacyShadowsocks: { legacy: string; sip002: string }[] };

/** The labels of a record in the fixture's terms. */
function linkFields(node: NodeRecord): Omit<FixtureRow, "link"> {
  return {
    type: node.type,
    name: node.name,
    address: node.address ?? "",
    port: node.port ?? null,
    transport: node.transport ?? null,
    korvan: node.korvan ? { ...node.korvan, brutalBps: node.korvan.brutalBps ?? null } : null,
  };
}

function expected(row: FixtureRow): Omit<FixtureRow, "link"> {
  return { type: row.type, name: row.name, address: row.address, port: row.port, transport: row.transport, korvan: row.korvan };
}

vi.spyOn(console, "warn").mockImplementation(() => undefined);

describe("shared share-link fixture", () => {
  it.each(fixture.links.map((row) => [row.link, row] as const))("%j", (link, row) => {
    const node = parseShareLink(link, "7");
    expect(node.id).toBe("7");
    expect(node.rawLink).toBe(link);
    expect(linkFields(node)).toEqual(expected(row));
  });

  it("a legacy ss link reads like its SIP002 form", () => {
    expect(fixture.legacyShadowsocks.length).toBeGreaterThan(0);
    for (const { legacy, sip002 } of fixture.legacyShadowsocks) {
      const node = parseShareLink(legacy, "1");
      expect(node.rawLink).toBe(legacy);
      expect(node.type).toBe("shadowsocks");
      expect(linkFields(node)).toEqual(linkFields(parseShareLink(sip002, "1")));
    }
  });
});

// Rewrites of a link that change none of its labels: the back end reads every rewritten link to
// the fixture's labels too, so the interface must as well.
const readable = fixture.links.filter((row) => row.type !== "unknown");
const urlRows = readable.filter((row) => !row.link.startsWith("vmess://"));
const vmessRows = readable.filter((row) => row.link.startsWith("vmess://"));

/** Splits a URL-style link into the part before the query, the query and the fragment. */
function splitLink(link: string): { head: string; query: string | null; fragment: string | null } {
  const hashAt = link.indexOf("#");
  const beforeHash = hashAt < 0 ? link : link.slice(0, hashAt);
  const fragment = hashAt < 0 ? null : link.slice(hashAt + 1);
  const queryAt = beforeHash.indexOf("?");
  return {
    head: queryAt < 0 ? beforeHash : beforeHash.slice(0, queryAt),
    query: queryAt < 0 ? null : beforeHash.slice(queryAt + 1),
    fragment,
  };
}

/** Flips the letter case of the host's ASCII letters where `mask` says so (not the scheme or user part). */
function recaseHost(head: string, mask: boolean[]): string {
  const at = head.lastIndexOf("@");
  const hostStart = at < 0 ? head.indexOf("://") + 3 : at + 1;
  let i = 0;
  const host = head.slice(hostStart).replace(/[a-z]/gi, (c) => {
    const flip = mask[i++ % mask.length];
    return flip ? (c === c.toLowerCase() ? c.toUpperCase() : c.toLowerCase()) : c;
  });
  return head.slice(0, hostStart) + host;
}

/** The fragment's name written again, its ASCII letters and digits percent-encoded where `mask` says so. */
function encodeFragment(fragment: string, mask: boolean[]): string {
  let i = 0;
  return Array.from(decodeURIComponent(fragment), (c) =>
    /[A-Za-z0-9]/.test(c) && mask[i++ % mask.length]
      ? `%${c.charCodeAt(0).toString(16).toUpperCase()}`
      : encodeURIComponent(c),
  ).join("");
}

const extraKey = fc.stringMatching(/^x-[a-z]{1,8}$/);
const extraValue = fc.stringMatching(/^[A-Za-z0-9%+_.-]{0,12}$/);

describe("label-preserving rewrites of fixture links", () => {
  it("host letter case, extra query pairs and a percent-encoded name keep the labels", () => {
    fc.assert(
      fc.property(
        fc.constantFrom(...urlRows),
        fc.array(fc.boolean(), { minLength: 1, maxLength: 8 }),
        fc.array(fc.tuple(extraKey, extraValue), { maxLength: 3 }),
        fc.array(fc.boolean(), { minLength: 1, maxLength: 8 }),
        (row, hostMask, extras, nameMask) => {
          const { head, query, fragment } = splitLink(row.link);
          const pairs = [query, ...extras.map(([k, v]) => `${k}=${v}`)].filter((p) => p !== null && p !== "");
          const link =
            recaseHost(head, hostMask) +
            (pairs.length > 0 ? `?${pairs.join("&")}` : query === "" ? "?" : "") +
            (fragment === null ? "" : `#${encodeFragment(fragment, nameMask)}`);
          expect(linkFields(parseShareLink(link, "0"))).toEqual(expected(row));
        },
      ),
    );
  });

  it("vmess payloads in either base64 alphabet, padded or not, keep the labels", () => {
    fc.assert(
      fc.property(fc.constantFrom(...vmessRows), fc.boolean(), fc.boolean(), (row, urlSafe, padded) => {
        const bytes = Buffer.from(row.link.slice("vmess://".length), "base64");
        let payload = bytes.toString(urlSafe ? "base64url" : "base64");
        payload = padded ? payload.padEnd(Math.ceil(payload.length / 4) * 4, "=") : payload.replace(/=+$/, "");
        expect(linkFields(parseShareLink(`vmess://${payload}`, "0"))).toEqual(expected(row));
      }),
    );
  });
});
