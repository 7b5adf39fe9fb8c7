import { describe, expect, it, vi } from "vitest";
import type { InvokeArgs } from "../../src/lib/bridge";
import type { NodeRecord } from "../../src/model/node";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { isPingRunning, latencyDeps, pingAllNodes, pingOneNode, type LatencyDeps } from "../../src/servers/latency";
import { pingNode } from "../../src/servers/probe";
import { watchServerChoice } from "../../src/servers/watch";
import { activeSubscription, createAppModel, patch, type AppModel, type ConnectionStatus } from "../../src/state/app";
import { MemoryStorage } from "./memory-storage";
import { node } from "./node-fixture";

interface Call {
  cmd: string;
  args: InvokeArgs;
  settled: boolean;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

/** A back end whose every answer the test releases by hand, counting the probes in flight. */
function controlledBackend() {
  const calls: Call[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const invoke = (cmd: string, args: InvokeArgs) =>
    new Promise<unknown>((res, rej) => {
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      const settle = (fn: () => void) => {
        if (call.settled) return;
        call.settled = true;
        inFlight -= 1;
        fn();
      };
      const call: Call = { cmd, args, settled: false, resolve: (v) => settle(() => res(v)), reject: (e) => settle(() => rej(e)) };
      calls.push(call);
    });
  return {
    invoke,
    calls,
    pending: () => calls.filter((c) => !c.settled),
    get maxInFlight() {
      return maxInFlight;
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

const nodes = (count: number) => Array.from({ length: count }, (_, i) => node(String(i)));
const sub = (id: string, list: NodeRecord[]): SubscriptionRecord => ({ id, url: `https://${id}.example/sub`, addedAt: 1, nodes: list });

function model(subs: SubscriptionRecord[], active: string | null = subs[0]?.id ?? null, stored: Record<string, string> = {}): AppModel {
  return createAppModel(new MemoryStorage({ ...stored, subscriptions: JSON.stringify(subs), ...(active ? { active_sub_id: active } : {}) }), 1240);
}

// Frames are the test's to give: by default a batch's figures are written before the test looks
// again, never left to the race of a timer against the test's own; the rows are on screen.
function deps(app: AppModel, invoke: LatencyDeps["invoke"], extra: Partial<LatencyDeps> = {}): LatencyDeps {
  return latencyDeps(app, { invoke, isHidden: () => false, beforeFrame: (write) => queueMicrotask(write), whenShown: async () => undefined, ...extra });
}

const pings = (app: AppModel, subId?: string) =>
  (subId ? app.state.get().subscriptions.find((s) => s.id === subId) : activeSubscription(app.state.get()))!.nodes.map((n) => n.pingMs);

describe("pingNode", () => {
  const hysteriaConfig = { outbounds: [{ protocol: "freedom", tag: "proxy" }, { protocol: "hysteria", tag: "main" }] };
  it.each<[string, Partial<NodeRecord>, "tcp" | "get" | "head", string, InvokeArgs]>([
    ["tcp type: tcp_ping", {}, "tcp", "tcp_ping", { host: "n0.example", port: 443 }],
    ["get: http_ping with method get", { port: 8443 }, "get", "http_ping", { host: "n0.example", port: 8443, method: "get" }],
    ["head: http_ping with method head", {}, "head", "http_ping", { host: "n0.example", port: 443, method: "head" }],
    ["korvantide: quic_ping whatever the type", { type: "korvantide", port: 4433 }, "head", "quic_ping", { host: "n0.example", port: 4433 }],
    ["hysteria2: quic_ping", { type: "hysteria2" }, "get", "quic_ping", { host: "n0.example", port: 443 }],
    ["provider configuration over hysteria: quic_ping", { type: "xray", providerConfig: hysteriaConfig }, "tcp", "quic_ping", { host: "n0.example", port: 443 }],
    ["a link without a port: the back end refuses it", { port: null }, "tcp", "tcp_ping", { host: "n0.example", port: null }],
  ])("%s", async (_what, fields, pingType, cmd, args) => {
    const invoke = vi.fn(async () => 37);
    await expect(pingNode(node("0", fields), pingType, invoke)).resolves.toBe(37);
    expect(invoke.mock.calls).toEqual([[cmd, args]]);
  });

  it.each([
    ["the back end's error text", () => Promise.reject("Connection failed: refused"), "Connection failed: refused"],
    ["an answer that is not a number", () => Promise.resolve("12"), 'unexpected probe answer: "12"'],
  ])("rejects with %s", async (_what, answer, text) => {
    await expect(pingNode(node("0"), "tcp", answer)).rejects.toBe(text);
  });
});

describe("pingAllNodes", () => {
  it("keeps at most four probes in flight, batch by batch, and stops when connecting starts", async () => {
    const app = model([sub("s", nodes(10))]);
    const backend = controlledBackend();
    const onPassDone = vi.fn();
    const run = pingAllNodes(app, undefined, deps(app, backend.invoke, { onPassDone }));
    await flush();
    expect(backend.pending().map((c) => c.args.host)).toEqual(["n0.example", "n1.example", "n2.example", "n3.example"]);
    expect(app.state.get().busy).toBe(true);

    // The next batch waits for the slowest probe of this one.
    backend.calls[0].resolve(20);
    backend.calls[1].reject("timeout");
    backend.calls[2].resolve(0);
    await flush();
    expect(backend.calls).toHaveLength(4);
    expect(pings(app)[0]).toBeUndefined();
    backend.calls[3].resolve(120);
    await flush();
    expect(pings(app).slice(0, 5)).toEqual([20, -1, 0, 120, undefined]);
    expect(backend.pending()).toHaveLength(4);

    patch(app, { status: "connecting" });
    for (const c of backend.pending()) c.resolve(50);
    await run;
    expect(backend.calls).toHaveLength(8);
    expect(backend.maxInFlight).toBe(4);
    expect(pings(app)).toEqual([20, -1, 0, 120, 50, 50, 50, 50, undefined, undefined]);
    expect(app.state.get().busy).toBe(false);
    expect(isPingRunning(app)).toBe(false);
    expect(onPassDone.mock.calls[0][0].map((n: NodeRecord) => n.pingMs)).toEqual(pings(app));
  });

  it("measures every node of a list whose length is not a multiple of four", async () => {
    const app = model([sub("s", nodes(6))]);
    const answers = new Map(nodes(6).map((n, i) => [n.address, 10 + i]));
    await pingAllNodes(app, undefined, deps(app, async (_cmd, args) => answers.get(args.host as string)));
    expect(pings(app)).toEqual([10, 11, 12, 13, 14, 15]);
  });

  it.each<[string, ConnectionStatus, () => SubscriptionRecord[], string | null, boolean]>([
    ["connected", "connected", () => [sub("s", nodes(3))], "s", false],
    ["connecting", "connecting", () => [sub("s", nodes(3))], "s", false],
    ["no active subscription", "disconnected", () => [sub("s", nodes(3))], null, false],
    ["an empty list", "disconnected", () => [sub("s", [])], "s", false],
    ["a hidden window", "disconnected", () => [sub("s", nodes(3))], "s", true],
  ])("does nothing when %s", async (_what, status, subs, active, hidden) => {
    const app = model(subs(), active);
    patch(app, { status });
    const invoke = vi.fn(async () => 1);
    const busy: boolean[] = [];
    app.state.subscribe(() => busy.push(app.state.get().busy));
    const onPassDone = vi.fn();
    await pingAllNodes(app, undefined, deps(app, invoke, { isHidden: () => hidden, onPassDone }));
    expect(invoke).not.toHaveBeenCalled();
    expect(busy).not.toContain(true);
    expect(onPassDone).not.toHaveBeenCalled();
  });

  it("with the page's own frames and visibility: a hidden page measures nothing, a visible one writes a batch's figures before the run ends", async () => {
    const app = model([sub("s", nodes(5))]);
    const backend = controlledBackend();
    const page = { invoke: backend.invoke };
    patch(app, { framePainted: true });
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    try {
      await pingAllNodes(app, undefined, latencyDeps(app, page));
      expect(backend.calls).toHaveLength(0);
      visibility.mockReturnValue("visible");
      const run = pingAllNodes(app, undefined, latencyDeps(app, page));
      await flush();
      for (const c of backend.pending()) c.resolve(7);
      await vi.waitFor(() => expect(pings(app).slice(0, 4)).toEqual([7, 7, 7, 7]));
      expect(backend.pending()).toHaveLength(1);
      backend.pending()[0].resolve(9);
      await run;
      expect(pings(app)).toEqual([7, 7, 7, 7, 9]);
    } finally {
      visibility.mockRestore();
    }
  });

  it.each<[string, (app: AppModel) => void, number]>([
    ["measures once the frame is drawn", () => undefined, 5],
    ["measures nothing when a connection began meanwhile", (app) => patch(app, { status: "connecting" }), 0],
  ])("asked before the rows are on screen, it waits for the drawn frame: %s", async (_, meanwhile, probed) => {
    const app = model([sub("s", nodes(5))]);
    const invoke = vi.fn(async () => 3);
    const run = pingAllNodes(app, undefined, latencyDeps(app, { invoke, isHidden: () => false, beforeFrame: (write) => queueMicrotask(write) }));
    await flush();
    expect(invoke).not.toHaveBeenCalled();
    expect(app.state.get().busy).toBe(false);
    meanwhile(app);
    patch(app, { framePainted: true });
    await run;
    expect(invoke).toHaveBeenCalledTimes(probed);
    expect(pings(app)).toEqual(probed ? [3, 3, 3, 3, 3] : [undefined, undefined, undefined, undefined, undefined]);
  });

  it("a pass whose figures are those already stored leaves the subscriptions as they are", async () => {
    const app = model([sub("s", nodes(3).map((n) => ({ ...n, pingMs: 4 })))]);
    const before = app.state.get().subscriptions;
    await pingAllNodes(app, undefined, deps(app, async () => 4));
    expect(app.state.get().subscriptions).toBe(before);
  });

  it("begun in the error state it measures nothing and clears its marks", async () => {
    const app = model([sub("s", nodes(3))]);
    patch(app, { status: "error" });
    const invoke = vi.fn(async () => 1);
    await pingAllNodes(app, undefined, deps(app, invoke));
    expect(invoke).not.toHaveBeenCalled();
    expect(isPingRunning(app)).toBe(false);
    expect(app.state.get().busy).toBe(false);
  });

  it("refuses a second run while one is in progress", async () => {
    const app = model([sub("s", nodes(2))]);
    const backend = controlledBackend();
    const first = pingAllNodes(app, undefined, deps(app, backend.invoke));
    await pingAllNodes(app, undefined, deps(app, backend.invoke));
    expect(backend.calls).toHaveLength(2);
    for (const c of backend.pending()) c.resolve(5);
    await first;
  });

  it("a failure inside a run leaves no in-progress mark", async () => {
    const app = model([sub("s", nodes(2))]);
    const broken = deps(app, async () => 9, {
      onPassDone: () => {
        throw new Error("widget gone");
      },
    });
    await expect(pingAllNodes(app, undefined, broken)).rejects.toThrow("widget gone");
    expect(isPingRunning(app)).toBe(false);
    expect(app.state.get().busy).toBe(false);
    const invoke = vi.fn(async () => 3);
    await pingAllNodes(app, undefined, deps(app, invoke));
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("reads the ping type at every probe", async () => {
    const app = model([sub("s", nodes(8))], "s", { ping_type: "head" });
    const backend = controlledBackend();
    const run = pingAllNodes(app, undefined, deps(app, backend.invoke));
    await flush();
    app.storage.setItem("ping_type", "tcp");
    for (const c of backend.pending()) c.resolve(5);
    await flush();
    for (const c of backend.pending()) c.resolve(5);
    await run;
    expect(backend.calls.map((c) => c.cmd)).toEqual([...Array(4).fill("http_ping"), ...Array(4).fill("tcp_ping")]);
  });

  it("writes into the subscription that was active when the run began", async () => {
    const app = model([sub("a", nodes(2)), sub("b", nodes(2))], "a");
    const backend = controlledBackend();
    const run = pingAllNodes(app, undefined, deps(app, backend.invoke));
    await flush();
    patch(app, { activeSubId: "b" });
    for (const c of backend.pending()) c.resolve(33);
    await run;
    expect(pings(app, "a")).toEqual([33, 33]);
    expect(pings(app, "b")).toEqual([undefined, undefined]);
  });

  it("writes the batches answered between two frames together, and the last ones without waiting for a frame", async () => {
    const app = model([sub("s", nodes(10))]);
    const backend = controlledBackend();
    const frames: (() => void)[] = [];
    const lists: (readonly NodeRecord[])[] = [activeSubscription(app.state.get())!.nodes];
    app.state.subscribe(() => lists.push(activeSubscription(app.state.get())!.nodes));
    const run = pingAllNodes(app, undefined, deps(app, backend.invoke, { beforeFrame: (write) => frames.push(write) }));
    const answerBatch = async (ms: number) => {
      await flush();
      for (const c of backend.pending()) c.resolve(ms);
      await flush();
    };
    await answerBatch(10);
    await answerBatch(20);
    expect(pings(app)).toEqual(Array(10).fill(undefined));
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(pings(app)).toEqual([...Array(8).fill(0).map((_, i) => (i < 4 ? 10 : 20)), undefined, undefined]);
    await answerBatch(30);
    await run;
    expect(pings(app)).toEqual([10, 10, 10, 10, 20, 20, 20, 20, 30, 30]);
    // One list per write: the frame's and the pass's end; the frame still due writes nothing more.
    const written = lists.filter((list, i) => i > 0 && list !== lists[i - 1]);
    frames.forEach((write) => write());
    expect(written).toHaveLength(2);
    expect(activeSubscription(app.state.get())!.nodes).toBe(written[1]);
    // The nodes not measured since a write are the same objects, not copies.
    expect(written[1][0]).toBe(written[0][0]);
  });

  it("writes every figure of the run again into a list a refresh replaced between two frames", async () => {
    const app = model([sub("s", nodes(8))]);
    const backend = controlledBackend();
    const frames: (() => void)[] = [];
    const run = pingAllNodes(app, undefined, deps(app, backend.invoke, { beforeFrame: (write) => frames.push(write) }));
    await flush();
    for (const c of backend.pending()) c.resolve(10);
    await flush();
    frames.shift()!();
    expect(pings(app).slice(0, 4)).toEqual([10, 10, 10, 10]);
    // The same servers again, without figures.
    patch(app, { subscriptions: [sub("s", nodes(8))] });
    for (const c of backend.pending()) c.resolve(20);
    await flush();
    frames.shift()!();
    expect(pings(app)).toEqual([10, 10, 10, 10, 20, 20, 20, 20]);
    await run;
  });

  it("drops a figure whose id names another server after a refresh", async () => {
    const app = model([sub("s", [node("0"), node("1"), node("2")])]);
    const backend = controlledBackend();
    const run = pingAllNodes(app, undefined, deps(app, backend.invoke));
    await flush();
    // The refresh lands mid-batch: position 1 is now another server, position 2 the same one on a new port.
    const refreshed = [node("0"), node("1", { address: "other.example" }), node("2", { port: 8443 })];
    patch(app, { subscriptions: [sub("s", refreshed)] });
    backend.calls[0].resolve(80);
    backend.calls[1].resolve(15);
    backend.calls[2].resolve(10);
    await run;
    expect(pings(app)).toEqual([80, undefined, undefined]);
  });
});

describe("pingOneNode", () => {
  it.each<[string, () => Promise<unknown>, number]>([
    ["writes the answer", () => Promise.resolve(64), 64],
    ["writes -1 for a failed probe", () => Promise.reject("no QUIC/TCP reply"), -1],
  ])("%s", async (_what, answer, want) => {
    const app = model([sub("s", nodes(3))]);
    await pingOneNode(app, "1", deps(app, answer));
    expect(pings(app)).toEqual([undefined, want, undefined]);
  });

  it.each<[string, string | null, string]>([
    ["an id that is not in the active subscription", "s", "9"],
    ["no active subscription", null, "1"],
  ])("does nothing for %s", async (_what, active, id) => {
    const app = model([sub("s", nodes(3))], active);
    const invoke = vi.fn(async () => 1);
    await pingOneNode(app, id, deps(app, invoke));
    expect(invoke).not.toHaveBeenCalled();
  });

  it("runs beside a latency run", async () => {
    const app = model([sub("s", nodes(6))]);
    const backend = controlledBackend();
    const run = pingAllNodes(app, undefined, deps(app, backend.invoke));
    const one = pingOneNode(app, "5", deps(app, backend.invoke));
    await flush();
    expect(backend.pending().map((c) => c.args.host).sort()).toEqual(["n0.example", "n1.example", "n2.example", "n3.example", "n5.example"]);
    backend.calls.find((c) => c.args.host === "n5.example")!.resolve(7);
    await one;
    expect(pings(app)[5]).toBe(7);
    for (const c of backend.pending()) c.resolve(1);
    await flush();
    for (const c of backend.pending()) c.resolve(1);
    await run;
  });
});

describe("watchServerChoice", () => {
  it("selects the first node once a subscription without automatic choice has nodes", () => {
    const app = model([{ ...sub("s", []), autoServer: false }]);
    const stop = watchServerChoice(app, deps(app, async () => 1));
    expect(app.state.get().selectedNodeId).toBeNull();
    patch(app, { subscriptions: [{ ...sub("s", [node("4"), node("7")]), autoServer: false }] });
    expect(app.state.get().selectedNodeId).toBe("4");
    stop();
  });

  it("leaves the choice to the system while automatic choice is allowed", () => {
    const app = model([sub("s", nodes(2))]);
    const stop = watchServerChoice(app, deps(app, async () => 1));
    expect(app.state.get().selectedNodeId).toBeNull();
    stop();
  });

  it.each<[string, ConnectionStatus, () => NodeRecord[], number]>([
    ["a new set of node ids while disconnected starts a run", "disconnected", () => nodes(3), 3],
    ["a new set of node ids while connected does not", "connected", () => nodes(3), 0],
    ["the same ids in another order do not", "disconnected", () => nodes(2).reverse(), 0],
    ["latency figures on the same nodes do not", "disconnected", () => nodes(2).map((n) => ({ ...n, pingMs: 5 })), 0],
  ])("%s", async (_what, status, next, probes) => {
    const app = model([sub("s", nodes(2))]);
    patch(app, { status });
    const invoke = vi.fn(async () => 1);
    const stop = watchServerChoice(app, deps(app, invoke));
    patch(app, { subscriptions: [sub("s", next())] });
    await flush();
    expect(invoke).toHaveBeenCalledTimes(probes);
    stop();
  });

  it.each<[string, () => NodeRecord[]]>([
    ["as many nodes, all new ids", () => [node("a"), node("b")]],
    ["as many nodes, one id kept in another place", () => [node("1"), node("2")]],
    ["as many nodes, one id twice in place of another", () => [node("1"), node("1")]],
  ])("a new set of node ids starts a run: %s", async (_what, next) => {
    const app = model([sub("s", nodes(2))]);
    const invoke = vi.fn(async () => 1);
    const stop = watchServerChoice(app, deps(app, invoke));
    patch(app, { subscriptions: [sub("s", next())] });
    await flush();
    expect(invoke).toHaveBeenCalledTimes(2);
    stop();
  });

  it("measures nothing when another subscription becomes active, nor when the new set arrives in the error state", async () => {
    const app = model([sub("s", nodes(2)), sub("t", [node("x"), node("y"), node("z")])], "s");
    const invoke = vi.fn(async () => 1);
    const onPassDone = vi.fn();
    const stop = watchServerChoice(app, deps(app, invoke, { onPassDone }));
    patch(app, { activeSubId: "t" });
    patch(app, { status: "error" });
    patch(app, { subscriptions: [sub("s", nodes(2)), sub("t", nodes(4))] });
    await flush();
    expect(invoke).not.toHaveBeenCalled();
    expect(onPassDone).not.toHaveBeenCalled();
    stop();
  });
});
