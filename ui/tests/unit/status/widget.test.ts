import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NodeRecord } from "../../../src/model/node";
import { patch } from "../../../src/state/app";
import { quickList, serverFields, type WidgetPayload } from "../../../src/status/widget";
import { settle, subscription, useFakeClock } from "../connection/harness";
import { makeStatusHarness, node, splitFlag, type StatusHarness } from "./harness";

describe("server fields", () => {
  it.each([
    ["🇩🇪 | Frankfurt", 41.6, { serverCode: "DE", city: "Frankfurt", ping: 42 }],
    ["Plain server", undefined, { serverCode: "", city: "Plain server", ping: 0 }],
    ["🇳🇱", -1, { serverCode: "NL", city: "🇳🇱", ping: 0 }],
  ])("%s (ping %s)", (name, pingMs, expected) => {
    expect(serverFields(node("0", name, pingMs), splitFlag)).toEqual({ ...expected, server: name });
  });
});

describe("quick list", () => {
  const ids = (list: NodeRecord[]) => list.map((n) => n.id);
  it.each([
    { name: "only measured nodes, fastest first", pings: [undefined, 80, undefined, 30, undefined], given: undefined, expected: ["3", "1"] },
    { name: "none measured: list order", pings: [undefined, -1, undefined, undefined, undefined], given: undefined, expected: ["0", "1", "2"] },
    { name: "a failed probe counts as unmeasured", pings: [-1, 50, -1, 20, 20], given: undefined, expected: ["3", "4", "1"] },
    { name: "a latency of 0 ms counts as unmeasured", pings: [0, 40, undefined, 0, 25], given: undefined, expected: ["4", "1"] },
    { name: "the given node first, then the rest without it", pings: [10, 20, 30, 40, 50], given: "1", expected: ["1", "0", "2"] },
    { name: "an unmeasured given node still leads", pings: [undefined, 20, undefined, 40, undefined], given: "2", expected: ["2", "1", "3"] },
  ])("$name", ({ pings, given, expected }) => {
    const nodes = pings.map((p, i) => node(String(i), `Node ${i}`, p));
    expect(ids(quickList(nodes.find((n) => n.id === given), nodes))).toEqual(expected);
  });
});

describe("widget writes", () => {
  let h: StatusHarness;
  beforeEach(() => useFakeClock());
  afterEach(() => {
    h?.detach();
    vi.useRealTimers();
  });
  const writes = () => h.args("plugin:vpn|write_widget").map((a) => a.payload as WidgetPayload);
  const nodes = [node("0", "🇩🇪 | Berlin", 35), node("1", "🇫🇮 Helsinki", 20), node("2", "Backup")];
  const traffic = { used: 1.5 * 1024 ** 3, total: 50 * 1024 ** 3, expire: 0, label: "" };

  it("writes an empty snapshot first when nothing is stored, with every field in order", () => {
    h = makeStatusHarness({ subscriptions: [] });
    expect(writes()).toEqual([
      {
        serverCode: "",
        city: "",
        server: "",
        ping: 0,
        trafficUsed: 0,
        trafficTotal: 0,
        quickNodes: "[]",
        connected: false,
        down: 0,
        up: 0,
        downTotal: 0,
        upTotal: 0,
        speedHist: [],
        sessionStart: 0,
        reload: true,
      },
    ]);
    expect(Object.keys(writes()[0])).toEqual([
      "serverCode",
      "city",
      "server",
      "ping",
      "trafficUsed",
      "trafficTotal",
      "quickNodes",
      "connected",
      "down",
      "up",
      "downTotal",
      "upTotal",
      "speedHist",
      "sessionStart",
      "reload",
    ]);
  });

  // Linux keeps the widget's defaults in a file of its own: the same snapshots as macOS's
  // application group, and the mount's first one already from the stored list, never a blank that
  // overwrites the last real snapshot.
  const berlin = { id: "0", code: "DE", name: "Berlin", ping: 35 };
  const helsinki = { id: "1", code: "FI", name: "Helsinki", ping: 20 };
  it.each([
    { platform: "macos", selected: null, server: { serverCode: "", city: "", server: "", ping: 0 }, quick: [helsinki, berlin] },
    { platform: "linux", selected: null, server: { serverCode: "", city: "", server: "", ping: 0 }, quick: [helsinki, berlin] },
    { platform: "linux", selected: "0", server: { serverCode: "DE", city: "Berlin", server: "🇩🇪 | Berlin", ping: 35 }, quick: [berlin, helsinki] },
  ])("$platform, chosen node $selected: the mount's snapshot holds the stored list", ({ platform, selected, server, quick }) => {
    h = makeStatusHarness({ platform, subscriptions: [subscription(nodes, { traffic })], settings: {} }, selected);
    expect(writes()).toEqual([
      expect.objectContaining({
        ...server,
        trafficUsed: traffic.used,
        trafficTotal: traffic.total,
        quickNodes: JSON.stringify(quick),
        connected: false,
        reload: true,
      }),
    ]);
  });

  it("on linux every later snapshot is written too", () => {
    h = makeStatusHarness({ platform: "linux", subscriptions: [subscription(nodes, { traffic })] });
    h.live.updateWidgetNodes(nodes[1], nodes);
    h.setStatus("connected");
    expect(writes().map((w) => [w.server, w.connected])).toEqual([
      ["", false],
      ["🇫🇮 Helsinki", false],
      ["🇩🇪 | Berlin", true],
    ]);
  });

  it.each(["browser", "windows"])("writes nothing on %s", (platform) => {
    h = makeStatusHarness({ platform });
    h.live.updateWidgetNodes(undefined, nodes);
    h.setStatus("connected");
    expect(writes()).toEqual([]);
  });

  it("sends the mobile widget only the server fields and the quick list", () => {
    h = makeStatusHarness({ platform: "ios", subscriptions: [subscription(nodes, { traffic })] });
    h.live.updateWidgetNodes(nodes[0]);
    expect(writes()).toEqual([
      {
        serverCode: "DE",
        city: "Berlin",
        ping: 35,
        trafficUsed: traffic.used,
        trafficTotal: traffic.total,
        quickNodes: JSON.stringify([
          { id: "0", code: "DE", name: "Berlin", ping: 35 },
          { id: "1", code: "FI", name: "Helsinki", ping: 20 },
        ]),
      },
    ]);
  });

  it("feeds the connection's node, speeds, history and start while connected", async () => {
    h = makeStatusHarness({ subscriptions: [subscription(nodes, { traffic })] });
    h.live.updateWidgetNodes(undefined, nodes);
    expect(writes().at(-1)).toMatchObject({ serverCode: "", server: "", reload: true });
    patch(h.app, { selectedNodeId: "1" });
    h.setStatus("connected");
    const since = h.app.state.get().connectedSince as number;
    expect(writes().at(-1)).toMatchObject({
      serverCode: "FI",
      city: "Helsinki",
      server: "🇫🇮 Helsinki",
      ping: 20,
      trafficUsed: traffic.used,
      connected: true,
      sessionStart: Math.round(since / 1000),
      reload: true,
    });
    for (let i = 1; i <= 30; i++) {
      h.counters.down = i * 1000.4;
      h.counters.up = i * 10;
      await vi.advanceTimersByTimeAsync(1000);
    }
    const last = writes().at(-1) as WidgetPayload;
    expect(last.speedHist).toHaveLength(24);
    expect(last.speedHist.every(Number.isInteger)).toBe(true);
    expect(last).toMatchObject({ down: 1000, up: 10, downTotal: Math.round(30 * 1000.4), upTotal: 300 });

    h.setStatus("disconnected");
    expect(writes().at(-1)).toMatchObject({
      server: "🇫🇮 Helsinki",
      connected: false,
      down: 0,
      up: 0,
      downTotal: 0,
      upTotal: 0,
      speedHist: [],
      sessionStart: 0,
    });
  });

  it("shows no session start while a reconnection runs", () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    patch(h.app, { status: "connecting" }); // a reconnection keeps connectedSince
    expect(h.app.state.get().connectedSince).not.toBeNull();
    expect(writes().at(-1)).toMatchObject({ connected: false, sessionStart: 0 });
  });

  it("offers only the given node when there is no subscription", () => {
    h = makeStatusHarness({ subscriptions: [] });
    h.live.updateWidgetNodes(nodes[1]);
    expect(writes().at(-1)).toMatchObject({
      trafficUsed: 0,
      trafficTotal: 0,
      quickNodes: JSON.stringify([{ id: "1", code: "FI", name: "Helsinki", ping: 20 }]),
    });
  });

  it("writes after every third poll over the whole run, reloading every fifth write", async () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    await settle();
    const mark = (start: number) => writes().slice(start).map((w) => w.reload);
    const afterConnect = writes().length - 1; // the status change wrote once; poll 0 then wrote
    await vi.advanceTimersByTimeAsync(16000); // polls 1..16
    expect(mark(afterConnect)).toEqual([true, false, false, false, false, true]);
    h.setStatus("disconnected");
    h.setStatus("connected"); // poll 17: the count goes on
    await settle();
    const again = writes().length;
    await vi.advanceTimersByTimeAsync(1000); // poll 18
    expect(mark(again)).toEqual([false]);
  });

  it("sends a figure without a value as 0", async () => {
    const broken = { used: Number.NaN, total: undefined as unknown as number, expire: 0, label: "" };
    h = makeStatusHarness();
    // Set in memory: storage would have turned the missing values into null already.
    patch(h.app, { subscriptions: [subscription([node("0", "A", Number.NaN)], { traffic: broken })] });
    h.counters.down = Number.POSITIVE_INFINITY;
    h.setStatus("connected");
    await settle();
    const last = writes().at(-1) as WidgetPayload;
    expect(JSON.parse(JSON.stringify(last))).toMatchObject({ ping: 0, trafficUsed: 0, trafficTotal: 0, down: 0, downTotal: 0 });
  });

  it("ignores a failing write and sends the whole payload again next time", async () => {
    h = makeStatusHarness({ subscriptions: [subscription(nodes, { traffic })] });
    h.backend.fail("plugin:vpn|write_widget", "widget store gone");
    h.live.updateWidgetNodes(nodes[1], nodes);
    h.backend.failures.clear();
    h.setStatus("connecting");
    await settle();
    expect(writes().at(-1)).toMatchObject({ serverCode: "FI", quickNodes: expect.stringContaining("Helsinki") });
  });
});
