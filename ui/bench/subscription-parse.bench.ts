// @vitest-environment node
// Reading a 10 000-link subscription, plain and base64; the goal is under 300 ms a parse under Node.
// Prints vitest bench's table of times; asserts nothing about them.
import { bench, describe } from "vitest";
import { parseSubscriptionResponse } from "../src/model/subscriptionParse";

const COUNT = 10_000;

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
const bodies = { plain, base64 } as const;

function parseAll(body: string): void {
  const { nodes } = parseSubscriptionResponse({ body });
  if (nodes.length !== COUNT) throw new Error(`read ${nodes.length} of ${COUNT} links`);
}

describe(`parseSubscriptionResponse, ${COUNT} links (goal: under 300 ms a parse)`, () => {
  for (const [kind, body] of Object.entries(bodies)) {
    bench(kind, () => parseAll(body), { iterations: 10, time: 0 });
  }
});
