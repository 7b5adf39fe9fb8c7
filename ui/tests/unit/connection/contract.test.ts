// Records every command the connection flows send (names, keys and JSON kinds, with one sample
// of each shape) and checks them against tests/contract/commands.json. The back end's test suite
// replays the file through the real command registry's argument readers, so a key or a kind that
// the back end would reject, or would not read at all, fails there.

import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, afterEach, beforeEach, expect, it, vi } from "vitest";
import { buildDesktopTunConfig } from "../../../src/config/singbox";
import type { Call, Harness } from "./harness";
import { makeHarness, NODES, settle, subscription, useFakeClock } from "./harness";

const FIXTURE = resolve(__dirname, "../../contract/commands.json");
const recorded: Call[] = [];

beforeEach(() => useFakeClock());
afterEach(() => vi.useRealTimers());

function kind(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  if (typeof value === "number") return Number.isInteger(value) ? "integer" : "number";
  return typeof value;
}

function keep(h: Harness): void {
  recorded.push(...h.backend.calls);
}

// Advances the fake clock until the flow has ended.
async function finish(run: Promise<void>): Promise<void> {
  let done = false;
  void run.then(() => (done = true));
  for (let i = 0; i < 200 && !done; i++) await vi.advanceTimersByTimeAsync(700);
  await run;
}

it.each([
  { name: "vless with geo files", node: NODES.vless, geo: true },
  { name: "korvantide, brutal", node: NODES.korvantide },
  {
    name: "korvantide, cubic",
    node: { ...NODES.korvantide, korvan: { token: "t", sni: "", cc: "cubic" as const, maxStreams: 0 } },
  },
  { name: "hysteria2", node: NODES.hysteria2 },
])("proxy mode: $name, then disconnect", async ({ node, geo }) => {
  const h = makeHarness({ settings: { allow_lan: "true" } });
  if (geo) Object.assign(h.geo, { geoip: "https://geo.example/geoip.dat", geosite: "https://geo.example/geosite.dat" });
  await h.controller.startConnection(node);
  expect(h.app.state.get().status).toBe("connected");
  await h.controller.stopConnection();
  keep(h);
});

it.each([NODES.vless, NODES.hysteria2])("TUN mode: $type", async (node) => {
  const h = makeHarness({ settings: { tunnel_mode: "tun", tun_apps: JSON.stringify(["firefox"]) } });
  // The real document: the back end's check of what root may run replays it.
  h.deps.buildDesktopTunConfig = buildDesktopTunConfig;
  h.backend.answers.set("list_installed_apps", () => [{ name: "Firefox", exec: "firefox", bundle_id: "", path: "/usr/share/applications/firefox.desktop" }]);
  await finish(h.controller.startConnection(node));
  expect(h.app.state.get().status).toBe("connected");
  keep(h);
});

it.each(["android", "ios"])("mobile flow on %s", async (platform) => {
  const h = makeHarness({ platform, settings: { kill_switch: "true" } });
  await finish(h.controller.startConnection(NODES.vmess));
  expect(h.app.state.get().status).toBe("connected");
  await h.controller.stopConnection();
  keep(h);
});

it("connection loss with reconnection off and the kill switch off", async () => {
  const h = makeHarness({ subscriptions: [subscription([NODES.vless])] });
  const detach = h.controller.attach();
  await h.controller.startConnection(NODES.vless);
  h.backend.emit("xray://exited");
  await settle();
  expect(h.app.state.get().status).toBe("disconnected");
  detach();
  keep(h);
});

afterAll(() => {
  const shapes = new Map<string, { command: string; kinds: Record<string, string>; args: Record<string, unknown> }>();
  for (const { cmd, args } of recorded) {
    const kinds = Object.fromEntries(Object.keys(args).sort().map((k) => [k, kind(args[k])]));
    const id = `${cmd} ${JSON.stringify(kinds)}`;
    if (!shapes.has(id)) shapes.set(id, { command: cmd, kinds, args });
  }
  const commands = [...shapes.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([, v]) => v);
  const text = `${JSON.stringify({ commands }, null, 2)}\n`;
  // The file is tracked: a run only compares, and BRINDLEMAR_WRITE_CONTRACT=1 records it anew.
  if (process.env.BRINDLEMAR_WRITE_CONTRACT === "1") writeFileSync(FIXTURE, text);
  expect(readFileSync(FIXTURE, "utf8")).toBe(text);
});
