// The subscription list through the program's own store commands: every command runs in a fresh
// process of build/brindlemar-invoke, so what a later one reads was on disk, as after a restart.

import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it, vi } from "vitest";
import type { InvokeArgs } from "../../src/lib/bridge";
import type { TimerHandle, Timers } from "../../src/lib/clock";
import { readStoredSubscriptions } from "../../src/model/subscription";
import { createAppModel, type AppModel } from "../../src/state/app";
import { addSubscription } from "../../src/subscriptions/list";
import { connectSubscriptionMirror, createSubscriptionMirror } from "../../src/subscriptions/mirror";
import type { SubscriptionFields } from "../../src/subscriptions/types";
import { MemoryStorage } from "../unit/memory-storage";

const program = process.env.BM_INVOKE;
const homes: string[] = [];
function freshHome(): string {
  const home = mkdtempSync(join(tmpdir(), "bm-store-"));
  homes.push(home);
  return home;
}
const dataHome = freshHome();
afterAll(() => {
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

/** One command through the real registry; rejects with its error text, as the bridge does. */
function runCommand(cmd: string, args: InvokeArgs = {}, home = dataHome): Promise<unknown> {
  if (!program) return Promise.reject(new Error("BM_INVOKE names no program; run this through CTest"));
  return new Promise((resolve, reject) => {
    execFile(program, [cmd, JSON.stringify(args)], { env: { ...process.env, XDG_DATA_HOME: home, HOME: home } }, (error, stdout, stderr) => {
      if (error) reject(stderr.trim() || error.message);
      else resolve(JSON.parse(stdout));
    });
  });
}

/**
 * The program's store as the page sees it: the shell answers store commands on its main thread,
 * one after the other in the order they were sent, so the calls here run in that order too.
 */
function orderedInvoke(home: string) {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    invoke: (cmd: string, args?: InvokeArgs) => {
      const call = tail.catch(() => undefined).then(() => runCommand(cmd, args, home));
      tail = call;
      return call;
    },
    idle: async () => {
      let seen: Promise<unknown>;
      do {
        seen = tail;
        await seen.catch(() => undefined);
      } while (seen !== tail);
    },
  };
}

/** Timers that run only when the test says so. */
function manualClock(): Timers & { runAll(): void } {
  const timers = new Map<number, () => void>();
  let next = 1;
  return {
    now: () => 1_760_000_000_000,
    setTimeout: (callback) => {
      timers.set(next, callback);
      return next++ as unknown as TimerHandle;
    },
    clearTimeout: (handle) => void timers.delete(handle as unknown as number),
    runAll: () => {
      const due = [...timers.values()];
      timers.clear();
      for (const callback of due) callback();
    },
  };
}

async function session(storage: MemoryStorage, home = dataHome) {
  const app: AppModel = createAppModel(storage, 1240);
  app.settings.completeRead();
  const clock = manualClock();
  const bridge = orderedInvoke(home);
  const deps = { app, invoke: bridge.invoke, clock, onVisible: () => () => undefined };
  const mirror = createSubscriptionMirror(deps);
  const stop = connectSubscriptionMirror(mirror, deps);
  await mirror.load();
  return { app, clock, bridge, mirror, stop };
}

function listDeps(run: { app: AppModel; clock: Timers }) {
  return {
    app: run.app,
    fetchSubscription: async (text: string) => structuredClone(ANSWERS[text]),
    isPastedLinks: (text: string) => text.startsWith("vless://"),
    pingAllNodes: () => undefined,
    clearSelectedNode: () => undefined,
    clock: run.clock,
  };
}

const ANSWERS: Record<string, SubscriptionFields> = {
  "https://a.example/sub": { nodes: [{ id: "0", name: "A", type: "vless", rawLink: "vless://a", pingMs: 12 }], profileTitle: "Прованс" },
  "https://b.example/sub": { nodes: [], profileTitle: "B" },
  "vless://c@c.example:443#C": { nodes: [{ id: "0", name: "C", type: "vless", rawLink: "vless://c@c.example:443#C" }], profileTitle: "C" },
};

describe("the store through the real program", () => {
  it("a list added in one run comes back in the same order after a restart without local storage", async () => {
    expect(program, "BM_INVOKE must name the built brindlemar-invoke").toBeTruthy();
    const first = await session(new MemoryStorage());
    expect(first.mirror.isLoaded()).toBe(true);
    for (const url of Object.keys(ANSWERS)) await addSubscription(listDeps(first), url, true);
    // The same address again keeps its place; it becomes the active one.
    await addSubscription(listDeps(first), "https://a.example/sub", true);
    const saved = first.app.state.get();
    first.clock.runAll();
    await first.bridge.idle();
    first.stop();

    const second = await session(new MemoryStorage());
    await second.bridge.idle();
    const restored = second.app.state.get();
    expect(restored.subscriptions.map((s) => s.url)).toEqual(saved.subscriptions.map((s) => s.url));
    expect(restored.subscriptions.map((s) => s.id)).toEqual(saved.subscriptions.map((s) => s.id));
    expect(restored.subscriptions[0].profileTitle).toBe("Прованс");
    expect(restored.subscriptions[0].nodes[0]).not.toHaveProperty("pingMs");
    expect(restored.activeSubId).toBe(saved.subscriptions[0].id);
    // The active id is kept as the bare id, not as JSON.
    expect(await runCommand("store_get", { key: "active_sub_id" })).toBe(saved.subscriptions[0].id);
    second.stop();
  });

  it("a store file that cannot be read at all: what is added is there after the file is mended and a restart", async () => {
    const home = freshHome();
    const storeDir = join(home, "com.brindlemar.app", "store");
    const file = join(storeDir, "subscriptions.json");
    mkdirSync(file, { recursive: true }); // a folder where the list's file belongs

    const first = await session(new MemoryStorage(), home);
    expect(first.mirror.isLoaded()).toBe(false);
    await addSubscription(listDeps(first), "https://a.example/sub", true);
    expect(readStoredSubscriptions(first.app.storage.getItem("subscriptions")).map((s) => s.url)).toEqual(["https://a.example/sub"]);
    rmSync(file, { recursive: true });
    // The next read of the store finds no file, and the list it kept is written there.
    first.clock.runAll();
    await first.bridge.idle();
    await vi.waitFor(() => expect(first.mirror.isLoaded()).toBe(true), { timeout: 30_000 });
    first.clock.runAll();
    await first.bridge.idle();
    first.stop();

    const second = await session(new MemoryStorage(), home);
    await second.bridge.idle();
    expect(second.app.state.get().subscriptions.map((s) => s.url)).toEqual(["https://a.example/sub"]);
    second.stop();
  });

  // A broken store file costs nothing added later, and its bytes stay beside it.
  it.each([
    { name: "text that is not JSON", bytes: Buffer.from("{truncated") },
    { name: "bytes that are not UTF-8", bytes: Buffer.from([0xff, 0xfe]) },
  ])("a store file holding $name: what is added next survives a restart", async ({ bytes }) => {
    const home = freshHome();
    const storeDir = join(home, "com.brindlemar.app", "store");
    mkdirSync(storeDir, { recursive: true });
    writeFileSync(join(storeDir, "subscriptions.json"), bytes);

    const first = await session(new MemoryStorage(), home);
    expect(first.mirror.isLoaded()).toBe(true);
    await addSubscription(listDeps(first), "https://a.example/sub", true);
    first.clock.runAll();
    await first.bridge.idle();
    first.stop();

    const second = await session(new MemoryStorage(), home);
    await second.bridge.idle();
    expect(second.app.state.get().subscriptions.map((s) => s.url)).toEqual(["https://a.example/sub"]);
    const aside = readdirSync(storeDir).filter((name) => name.startsWith("subscriptions-unreadable-"));
    expect(aside.map((name) => readFileSync(join(storeDir, name)))).toEqual([bytes]);
    second.stop();
  });
});
