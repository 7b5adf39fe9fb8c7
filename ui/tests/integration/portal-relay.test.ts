// The portal client's calls through the program's real `cabinet_request` (build/brindlemar-invoke)
// to a portal on loopback: what each call puts on the wire and how it reads the answer.

import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  authBySubscription,
  authMe,
  buyWithBalance,
  createTopUp,
  getPayments,
  getPublicConfig,
  getTariffs,
  PAYMENT_PROVIDERS,
  setAutoRenew,
  type InvokeFn,
} from "../../src/portal/client";
import { cabinetEndpoints, type CabinetEndpoints } from "../../src/portal/endpoints";

const program = process.env.BM_INVOKE;
const dataHome = mkdtempSync(join(tmpdir(), "bm-portal-"));

interface Seen {
  method: string;
  path: string;
  accept?: string;
  userAgent?: string;
  authorization?: string;
  contentType?: string;
  body: string;
}

// path -> [status, body text]
const ANSWERS: Record<string, [number, string]> = {
  "/api/public/config": [200, JSON.stringify({ config: { yookassaEnabled: true } })],
  "/api/client/auth/by-subscription": [200, JSON.stringify({ token: "tok-1", client: { balance: 50 } })],
  "/api/client/auth/me": [401, JSON.stringify({ message: "expired" })],
  "/api/public/tariffs": [200, JSON.stringify([{ name: "std", tariffs: [{ id: 1, price: 300 }] }, { id: 2, price: 900 }])],
  "/api/client/payments/balance": [402, JSON.stringify({ message: "Insufficient balance" })],
  "/api/client/payments": [200, JSON.stringify({ payments: [{ id: "p1", amount: 300 }] })],
  "/api/client/auto-renew": [204, ""],
  "/api/client/yookassa/create-payment": [201, JSON.stringify("https://pay.example/p/1")],
};

const seen: Seen[] = [];
const server = http.createServer((req, res) => {
  const chunks: Buffer[] = [];
  req.on("data", (c: Buffer) => chunks.push(c));
  req.on("end", () => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    seen.push({
      method: req.method ?? "",
      path,
      accept: req.headers.accept,
      userAgent: req.headers["user-agent"],
      authorization: req.headers.authorization,
      contentType: req.headers["content-type"],
      body: Buffer.concat(chunks).toString("utf8"),
    });
    const [status, body] = ANSWERS[path] ?? [404, ""];
    res.writeHead(status, status === 204 ? {} : { "content-type": "application/json; charset=utf-8" }).end(status === 204 ? undefined : body);
  });
});

let endpoints: CabinetEndpoints;

beforeAll(async () => {
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  // A path on the cabinet address is dropped; the calls go to the origin.
  endpoints = cabinetEndpoints(`http://127.0.0.1:${port}/lk/login`) as CabinetEndpoints;
});
afterAll(async () => {
  await new Promise((resolve) => server.close(resolve));
  rmSync(dataHome, { recursive: true, force: true });
});

/** One command in a fresh process of the real program; rejects with its error text. */
const relay: InvokeFn = (cmd, args = {}) => {
  if (!program) return Promise.reject(new Error("BM_INVOKE names no program; run this through CTest"));
  const env: NodeJS.ProcessEnv = { PATH: process.env.PATH, XDG_DATA_HOME: dataHome, HOME: dataHome };
  return new Promise((resolve, reject) => {
    execFile(program, [cmd, JSON.stringify(args)], { env }, (error, stdout, stderr) => {
      if (error) reject(stderr.trim() || error.message);
      else resolve(JSON.parse(stdout));
    });
  });
};

const yookassa = PAYMENT_PROVIDERS[0];
const JSON_TYPE = "application/json";

const CASES: [string, () => Promise<unknown>, Omit<Seen, "accept" | "userAgent">, unknown][] = [
  ["public configuration", () => getPublicConfig(endpoints, relay), { method: "GET", path: "/api/public/config", body: "" }, { yookassaEnabled: true }],
  [
    "sign-in by subscription",
    () => authBySubscription(endpoints, "https://sub.example/s/Ab9", relay),
    { method: "POST", path: "/api/client/auth/by-subscription", contentType: JSON_TYPE, body: '{"subscriptionUrl":"https://sub.example/s/Ab9"}' },
    { token: "tok-1", client: { balance: 50 } },
  ],
  ["client record, refused", () => authMe(endpoints, "tok-1", relay), { method: "GET", path: "/api/client/auth/me", authorization: "Bearer tok-1", body: "" }, null],
  [
    "tariffs",
    () => getTariffs(endpoints, "tok-1", relay),
    { method: "GET", path: "/api/public/tariffs", authorization: "Bearer tok-1", body: "" },
    [{ id: 1, price: 300 }, { id: 2, price: 900 }],
  ],
  [
    "buying from the balance",
    async () => {
      const r = await buyWithBalance(endpoints, "tok-1", 2, "opt-9", relay);
      return [r.status, r.ok, r.data];
    },
    { method: "POST", path: "/api/client/payments/balance", authorization: "Bearer tok-1", contentType: JSON_TYPE, body: '{"tariffId":2,"tariffPriceOptionId":"opt-9"}' },
    [402, false, { message: "Insufficient balance" }],
  ],
  ["payment history", () => getPayments(endpoints, "tok-1", relay), { method: "GET", path: "/api/client/payments", authorization: "Bearer tok-1", body: "" }, [{ id: "p1", amount: 300 }]],
  [
    "automatic renewal",
    async () => {
      const r = await setAutoRenew(endpoints, "tok-1", false, relay);
      return [r.status, r.ok, r.data];
    },
    { method: "PATCH", path: "/api/client/auto-renew", authorization: "Bearer tok-1", contentType: JSON_TYPE, body: '{"enabled":false}' },
    [204, true, null],
  ],
  [
    "top-up",
    () => createTopUp(endpoints, "tok-1", yookassa, 300, "usd", relay),
    { method: "POST", path: "/api/client/yookassa/create-payment", authorization: "Bearer tok-1", contentType: JSON_TYPE, body: '{"amount":300,"currency":"usd"}' },
    "https://pay.example/p/1",
  ],
];

describe("the portal calls through the real relay", () => {
  it.each(CASES)("%s", async (_, call, request, answer) => {
    expect(program, "BM_INVOKE must name the built brindlemar-invoke").toBeTruthy();
    seen.length = 0;
    expect(await call()).toEqual(answer);
    expect(seen).toEqual([{ accept: JSON_TYPE, userAgent: "BRINDLEMAR/2.0", authorization: undefined, contentType: undefined, ...request }]);
  });

  it("a portal that does not answer makes the call fail with the relay's text", async () => {
    const closed = cabinetEndpoints("http://127.0.0.1:9") as CabinetEndpoints;
    await expect(getPayments(closed, "tok-1", relay)).rejects.toMatch(/\S/);
  });
});
