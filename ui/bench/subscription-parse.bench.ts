// @vitest-environment node
// Reading subscription bodies: 10 000 links, plain and base64 (goal: under 300 ms a parse under
// Node), and bodies of the worst lines for the reader's scans up to the 32 MB body limit (goal: the
// 32 MB body under 2 s, the time growing in step with the size: compare the 1, 4, 16 and 32 MB rows).
// Prints vitest bench's table of times; asserts nothing about them.
import { bench, describe } from "vitest";
import { parseSubscriptionResponse } from "../src/model/subscriptionParse";

const COUNT = 10_000;
const MB = 1024 * 1024;

function link(i: number): string {
  const host = `node-${i}.Provider.example`;
  switch (i % 6) {
    case 0:
      return `vless://0d5c7c2e-5a1e-4c57-9f1b-${String(i).padStart(12, "0")}@${host}:443?type=ws&security=tls&path=%2Fws&sni=${host}#%F0%9F%87%A9%F0%9F%87%AA%20Node%20${i}`;
    case 1:
      return `trojan://secret${i}@${host}:8443?security=tls&type=grpc&serviceName=grpc#Trojan%20${i}`;
    case 2:
      return `ss://${Buffer.from(`aes-256-gcm:pass${i}`).toString("base64url")}@${host}:8388#SS%20${i}`;
    case 3: {
      const json = JSON.stringify({ v: "2", ps: `VMess ${i}`, add: host, port: 443, id: "u", net: "ws", tls: "tls" });
      return `vmess://${Buffer.from(json).toString("base64")}`;
    }
    case 4:
      return `hysteria2://auth${i}@${host}:443?sni=${host}&obfs=salamander&obfs-password=x#Hy2%20${i}`;
    default:
      return `korvantide://token${i}@${host}:4433?cc=brutal&brutal_bps=125000000&max_streams=128#KT%20${i}`;
  }
}

const plain = Array.from({ length: COUNT }, (_, i) => link(i)).join("\n");
const base64 = Buffer.from(plain).toString("base64");

function parseAll(body: string, count: number): void {
  const { nodes } = parseSubscriptionResponse({ body });
  if (nodes.length !== count) throw new Error(`read ${nodes.length} of ${count} links`);
}

describe(`parseSubscriptionResponse, ${COUNT} links (goal: under 300 ms a parse)`, () => {
  for (const [kind, body] of Object.entries({ plain, base64 })) {
    bench(kind, () => parseAll(body, COUNT), { iterations: 10, time: 0 });
  }
});

// ---- the worst lines ----------------------------------------------------------------------------

const LAST = "vless://u@last.example:443#Last";

/** `piece` repeated to `bytes` characters. */
const repeated = (piece: string, bytes: number) => piece.repeat(Math.ceil(bytes / piece.length)).slice(0, bytes);

// Short links of every form that reads, one to a line: the most lines a body of its size holds.
const SHORT = ["hy2://p@a.b:1#n", "trojan://p@a.b:2#n", "vless://u@a.b:3#n", "ss://YTpi@a.b:4#n"].join("\n") + "\n";
const shortCount = (bytes: number) => Math.floor(bytes / SHORT.length) * 4;

interface Worst {
  body: (bytes: number) => string;
  /** The nodes the body gives. */
  count: (bytes: number) => number;
}

// A vmess link whose payload is one long base64 text, the JSON of a node with a long name.
function longVmess(bytes: number): string {
  const json = JSON.stringify({ v: "2", ps: "x".repeat(Math.floor((bytes * 3) / 4)), add: "v.example", port: 443, id: "u" });
  return `vmess://${Buffer.from(json).toString("base64")}`;
}

const WORST: Record<string, Worst> = {
  // One line of image-address beginnings that never end in an image extension, then one link.
  "one line of 'https://a.'": { body: (bytes) => `${repeated("https://a.", bytes)}\n${LAST}`, count: () => 1 },
  "one long base64 link": { body: (bytes) => `${longVmess(bytes)}\n${LAST}`, count: () => 2 },
  // Every line a node, about 59 000 a megabyte: the time is the nodes' own.
  "short link lines": {
    body: (bytes) => repeated(SHORT, Math.floor(bytes / SHORT.length) * SHORT.length),
    count: shortCount,
  },
};

// Bodies are made when their row runs and dropped after it: together they would not fit the heap.
for (const size of [1, 4, 16, 32]) {
  describe(`parseSubscriptionResponse, worst lines, ${size} MB`, () => {
    for (const [kind, worst] of Object.entries(WORST)) {
      let body = "";
      bench(kind, () => parseAll(body, worst.count(size * MB)), {
        iterations: size >= 16 ? 1 : 2,
        time: 0,
        warmupIterations: 0,
        warmupTime: 0,
        setup: () => {
          body = worst.body(size * MB);
        },
        teardown: () => {
          body = "";
        },
      });
    }
  });
}
