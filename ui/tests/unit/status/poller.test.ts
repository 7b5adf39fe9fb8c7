import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { patch } from "../../../src/state/app";
import { settle, useFakeClock } from "../connection/harness";
import { makeStatusHarness, type StatusHarness } from "./harness";

let h: StatusHarness;

beforeEach(() => useFakeClock());
afterEach(() => {
  h?.detach();
  vi.useRealTimers();
});

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe("poll cadence", () => {
  it.each([
    { visible: true, expected: [0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000] },
    { visible: false, expected: [0, 5000, 10000] },
  ])("polls at once and then every interval (visible $visible)", async ({ visible, expected }) => {
    h = makeStatusHarness();
    h.view.isVisible = visible;
    h.setStatus("connected");
    await advance(10000);
    expect(h.times("xray_traffic")).toEqual(expected);
    expect(h.args("xray_traffic")).toEqual(expected.map(() => ({ apiPort: 10085 })));
  });

  it("waits for a slow answer before arming the next timer", async () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    await settle();
    const gate = h.backend.hold("xray_traffic");
    await advance(1000);
    await gate.reached;
    await advance(3000); // the answer takes 3 s
    gate.release();
    await settle();
    await advance(1000);
    expect(h.times("xray_traffic")).toEqual([0, 1000, 5000]);
  });

  it("keeps one chain when the page hides while a scheduled poll waits for its answer", async () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    await settle();
    const gate = h.backend.hold("xray_traffic");
    await advance(1000); // the scheduled poll is in flight
    await gate.reached;
    h.view.setVisible(false); // arms a 5 s timer at 1000
    gate.release(); // the retired chain must not arm its 1 s timer
    await settle();
    await advance(14000);
    expect(h.times("xray_traffic")).toEqual([0, 1000, 6000, 11000]);
  });

  it("keeps one chain when the page shows while a hidden poll waits for its answer", async () => {
    h = makeStatusHarness();
    h.view.isVisible = false;
    h.setStatus("connected");
    await settle();
    const gate = h.backend.hold("xray_traffic");
    await advance(5000);
    await gate.reached;
    h.view.setVisible(true); // one poll at once, then a 1 s timer after it
    await settle();
    gate.release();
    await settle();
    await advance(3000);
    expect(h.times("xray_traffic")).toEqual([0, 5000, 5000, 6000, 7000, 8000]);
  });

  it("keeps one chain through a quick hide and show", async () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    await advance(500);
    h.view.setVisible(false);
    h.view.setVisible(true); // poll at 500, then every second from it
    await advance(2600);
    expect(h.times("xray_traffic")).toEqual([0, 500, 1500, 2500]);
  });

  it("stops polling when the status leaves connected and when detached", async () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    await advance(1000);
    h.setStatus("disconnected");
    await advance(5000);
    expect(h.times("xray_traffic")).toEqual([0, 1000]);
    expect(h.view.listeners()).toBe(0);

    h.setStatus("connected");
    await settle();
    h.detach();
    await advance(5000);
    expect(h.times("xray_traffic")).toEqual([0, 1000, 6000]);
  });

  it("goes on polling when the interface mounts again while connected", async () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    await settle();
    h.detach();
    h.detach = h.live.attach(h.controller);
    await advance(2000);
    expect(h.times("xray_traffic")).toEqual([0, 0, 1000, 2000]);
  });

  it.each([
    { platform: "macos", cmd: "xray_traffic" },
    { platform: "android", cmd: "plugin:vpn|vpn_status" },
  ])("drops an answer that arrives after the connection ended ($platform)", async ({ platform, cmd }) => {
    h = makeStatusHarness({ platform });
    h.backend.answers.set("plugin:vpn|vpn_status", () => ({ running: true, downTotal: h.counters.down, downSpeed: 900 }));
    h.setStatus("connected");
    await settle();
    const gate = h.backend.hold(cmd);
    await advance(1000);
    await gate.reached;
    h.setStatus("disconnected");
    h.counters.down = 50_000;
    gate.release();
    await settle();
    await advance(5000);
    expect(h.live.stats.get()).toEqual({ up: 0, down: 0, upSpeed: 0, downSpeed: 0 });
    expect(h.live.speedHistory()).toEqual([]);
    expect(h.times(cmd)).toEqual([0, 1000]);
    expect(h.args("update_tray").at(-1)?.speed).toBe("↓ —   ↑ —");
  });

  it("asks nothing while a sing-box core serves the ports", async () => {
    h = makeStatusHarness();
    patch(h.app, { engineKind: "singbox" });
    h.setStatus("connected");
    await advance(3000);
    expect(h.times("xray_traffic")).toEqual([]);
    expect(h.args("update_tray").at(-1)?.speed).toBe("↓ —   ↑ —");
  });

  it("goes on polling after a failed poll", async () => {
    h = makeStatusHarness();
    h.backend.fail("xray_traffic", "xray api statsquery exited: connection refused");
    h.setStatus("connected");
    await advance(1000);
    h.backend.failures.clear();
    h.counters.down = 4096;
    await advance(1000);
    expect(h.times("xray_traffic")).toEqual([0, 1000, 2000]);
    expect(h.live.stats.get().down).toBe(4096);
  });
});

describe("totals and speeds", () => {
  it.each([
    { name: "growing counters", samples: [[100, 1000], [612, 3048]], speeds: { up: 512, down: 2048 } },
    { name: "counters that went down (core restarted)", samples: [[5000, 9000], [10, 20]], speeds: { up: 0, down: 0 } },
    { name: "counters the core does not report", samples: [[100, 200], [null, "x"]], speeds: { up: 0, down: 0 } },
  ])("$name", async ({ samples, speeds }) => {
    h = makeStatusHarness();
    [h.counters.up, h.counters.down] = samples[0];
    h.setStatus("connected");
    await settle();
    expect(h.live.stats.get()).toEqual({ up: samples[0][0], down: samples[0][1], upSpeed: 0, downSpeed: 0 });
    [h.counters.up, h.counters.down] = samples[1];
    await advance(1000);
    const stats = h.live.stats.get();
    expect({ up: stats.upSpeed, down: stats.downSpeed }).toEqual(speeds);
  });

  // The page shown again polls at once, so two answers can be less than a second apart.
  it.each([
    { name: "half a second apart", gap: 500, speeds: { up: 2000, down: 4000 } },
    { name: "in the same millisecond", gap: 0, speeds: { up: 0, down: 0 } },
  ])("speeds of two answers $name", async ({ gap, speeds }) => {
    h = makeStatusHarness();
    h.setStatus("connected");
    await settle();
    [h.counters.up, h.counters.down] = [1000, 2000];
    await advance(gap);
    h.view.setVisible(false);
    h.view.setVisible(true);
    await settle();
    const stats = h.live.stats.get();
    expect(stats).toMatchObject({ up: 1000, down: 2000 });
    expect({ up: stats.upSpeed, down: stats.downSpeed }).toEqual(speeds);
  });

  it("keeps the last 40 download speeds and clears them when the connection ends", async () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    for (let i = 1; i <= 45; i++) {
      h.counters.down = i * i * 1000;
      await advance(1000);
    }
    const history = h.live.speedHistory();
    expect(history).toHaveLength(40);
    expect(history.at(-1)).toBe((45 * 45 - 44 * 44) * 1000);
    h.setStatus("disconnected");
    expect(h.live.speedHistory()).toEqual([]);
    expect(h.live.stats.get()).toEqual({ up: 0, down: 0, upSpeed: 0, downSpeed: 0 });
  });

  it.each(["down", "up"] as const)(
    "redraws the dashboard only when a shown figure changed and the page is visible (%s)",
    async (way) => {
      const speed = way === "down" ? "downSpeed" : "upSpeed";
      h = makeStatusHarness();
      h.counters[way] = 1000;
      h.setStatus("connected");
      await settle();
      const redraws: number[][] = [];
      h.live.stats.subscribe(() => redraws.push([h.live.stats.get()[way], h.live.stats.get()[speed]]));
      h.counters[way] = 2000; // speed 1000
      await advance(1000);
      h.counters[way] = 3000; // same speed, new total
      await advance(1000);
      await advance(1000); // no traffic: the speed drops to 0
      await advance(2000); // nothing changed, twice
      expect(redraws).toEqual([
        [2000, 1000],
        [3000, 1000],
        [3000, 0],
      ]);

      h.view.setVisible(false); // hidden: the mirror follows, the display does not
      await settle();
      h.counters[way] = 9000;
      await advance(5000);
      expect(redraws).toHaveLength(3);
      h.view.setVisible(true); // the mirror is copied over before the poll
      expect(redraws.at(-1)?.[0]).toBe(9000);
    },
  );

  it("starts a new connection from speed 0 even when the previous one's answer arrives late", async () => {
    h = makeStatusHarness();
    h.counters.down = 1000;
    h.setStatus("connected");
    await settle();
    const gate = h.backend.hold("xray_traffic");
    await advance(1000);
    await gate.reached;
    h.setStatus("connecting"); // a reconnection
    h.counters.down = 50_000_000;
    gate.release(); // the stopped poller's late answer
    await settle();
    h.counters.down = 60_000_000;
    await advance(200);
    h.setStatus("connected");
    await settle();
    expect(h.live.stats.get()).toEqual({ up: 0, down: 60_000_000, upSpeed: 0, downSpeed: 0 });
  });
});

describe("mobile poll", () => {
  it.each([
    { name: "negative upload speed", answer: { upTotal: 10, downTotal: 20, upSpeed: -3 }, stats: { up: 10, down: 20, upSpeed: 0, downSpeed: 0 } },
    { name: "negative download speed", answer: { upTotal: 10, upSpeed: 12.5, downSpeed: -7 }, stats: { up: 10, down: 0, upSpeed: 12.5, downSpeed: 0 } },
  ])("records the plugin's figures without tray or widget writes ($name)", async ({ answer, stats }) => {
    h = makeStatusHarness({ platform: "android" });
    h.backend.answers.set("plugin:vpn|vpn_status", () => ({ running: true, ...answer }));
    h.setStatus("connected");
    await settle();
    const trayCalls = h.times("update_tray").length;
    await advance(3000);
    expect(h.live.stats.get()).toEqual(stats);
    expect(h.times("xray_traffic")).toEqual([]);
    expect(h.times("plugin:vpn|vpn_status")).toEqual([0, 1000, 2000, 3000]);
    expect(h.times("update_tray")).toHaveLength(trayCalls);
    expect(h.times("plugin:vpn|write_widget")).toHaveLength(0);
  });
});
