import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NodeRecord } from "../../src/model/node";
import { parseSubscriptionResponse } from "../../src/model/subscriptionParse";
import { patch } from "../../src/state/app";
import { watchActivePings } from "../../src/subscriptions/active";
import { systemClock } from "../../src/lib/clock";
import { startScheduledRefresh } from "../../src/subscriptions/schedule";
import { startSubscriptionServices } from "../../src/subscriptions/services";
import { fakeFetch, fakeStore, modelWith, node, record, settle } from "./subscription-fakes";

const HOUR = 3_600_000;
const A = "https://sub.example/a";
const B = "https://sub.example/b";

const START = Date.parse("2026-03-01T00:00:00Z");

beforeEach(() => vi.useFakeTimers({ now: START }));
afterEach(() => vi.useRealTimers());

function scheduled(interval: number | null, stored: Record<string, string> = {}) {
  const app = modelWith(stored);
  patch(app, { subscriptions: [record("a", A, { updateInterval: interval }), record("b", B, { updateInterval: 2 })], activeSubId: "a" });
  const refreshed: { id: string; at: number }[] = [];
  const stop = startScheduledRefresh(app, systemClock, (id) => refreshed.push({ id, at: (Date.now() - START) / HOUR }));
  return { app, refreshed, stop };
}

describe("scheduled refresh", () => {
  // Each wait is one timer; a timer asked for more than about 24.8 days fires at once, so a lost
  // chaining shows up as a burst of timers, which the bound turns into a failure, not a hang.
  it("waits 720 hours in full: once at 720 h, not before, and again at 1440 h", () => {
    const { refreshed, stop } = scheduled(720);
    for (let fired = 0; fired < 8 && Date.now() - START < 1440 * HOUR && vi.getTimerCount() > 0; fired++) {
      vi.advanceTimersToNextTimer();
    }
    expect(refreshed).toEqual([
      { id: "a", at: 720 },
      { id: "a", at: 1440 },
    ]);
    stop();
  }, 5000);

  const periods: { name: string; interval: number | null; stored?: Record<string, string>; hours: number[] }[] = [
    { name: "a negative interval runs every hour", interval: -3, hours: [1, 2, 3] },
    { name: "an interval of 1 runs every hour", interval: 1, hours: [1, 2, 3] },
    { name: "an interval of 2 runs every second hour", interval: 2, hours: [2] },
    { name: "no interval never runs", interval: null, hours: [] },
    { name: "an interval of 0 never runs", interval: 0, hours: [] },
    { name: "auto_update off never runs", interval: 1, stored: { auto_update: "false" }, hours: [] },
  ];
  it.each(periods)("$name", ({ interval, stored, hours }) => {
    const { refreshed, stop } = scheduled(interval, stored);
    vi.advanceTimersByTime(3 * HOUR);
    expect(refreshed.map((r) => r.at)).toEqual(hours);
    stop();
  });

  it("stopped, it runs no more", () => {
    const { refreshed, stop } = scheduled(1);
    vi.advanceTimersByTime(HOUR);
    stop();
    vi.advanceTimersByTime(3 * HOUR);
    expect(refreshed.map((r) => r.at)).toEqual([1]);
  });

  // The interval as the provider's header gives it, read by the subscription parser.
  const headers: { name: string; header?: string; hours: number[] }[] = [
    { name: "a header of -3 runs every hour", header: "-3", hours: [1, 2, 3] },
    { name: "a header of 1 runs every hour", header: "1", hours: [1, 2, 3] },
    { name: "a header of 2h runs every second hour", header: "2h", hours: [2] },
    { name: "a header of 0 never runs", header: "0", hours: [] },
    { name: "no header never runs", hours: [] },
  ];
  it.each(headers)("$name", ({ header, hours }) => {
    const fields = parseSubscriptionResponse({ body: "#profile-title: P", update_interval: header ?? null });
    const { refreshed, stop } = scheduled(fields.updateInterval ?? null);
    vi.advanceTimersByTime(3 * HOUR);
    expect(refreshed.map((r) => r.at)).toEqual(hours);
    stop();
  });

  const changes: { name: string; change: (app: ReturnType<typeof scheduled>["app"]) => void; expected: { id: string; at: number }[] }[] = [
    { name: "another active subscription starts a full period of its own", change: (app) => patch(app, { activeSubId: "b" }), expected: [{ id: "b", at: 3.5 }] },
    {
      name: "a new interval starts a full period",
      change: (app) => patch(app, { subscriptions: [record("a", A, { updateInterval: 1 })] }),
      expected: [
        { id: "a", at: 2.5 },
        { id: "a", at: 3.5 },
      ],
    },
    { name: "switching auto_update off stops it", change: (app) => app.settings.update({ auto_update: false }), expected: [] },
    { name: "no active subscription stops it", change: (app) => patch(app, { activeSubId: null }), expected: [] },
    { name: "an unrelated change keeps the running period", change: (app) => patch(app, { busy: true }), expected: [{ id: "a", at: 2 }] },
  ];
  it.each(changes)("$name", ({ change, expected }) => {
    const { app, refreshed, stop } = scheduled(2);
    vi.advanceTimersByTime(1.5 * HOUR);
    change(app);
    vi.advanceTimersByTime(2 * HOUR);
    expect(refreshed).toEqual(expected);
    stop();
  });
});

describe("scheduled refresh when the wall clock jumps", () => {
  const MINUTE = 60_000;
  const YEARS_6 = 6 * 365 * 24 * HOUR;
  // The wall clock jumps while the armed timer waits (a suspend, a clock correction); times are
  // minutes of the timers' own clock since the start.
  const jumps: { name: string; interval: number; jumpAt: number; jumpMs: number; minutes: number[] }[] = [
    { name: "asleep 10 h with an interval of 1: one refresh on waking, the next an hour later", interval: 1, jumpAt: 30, jumpMs: 10 * HOUR, minutes: [60, 120, 180, 240] },
    { name: "the clock jumps 6 years ahead: one refresh, the schedule still runs", interval: 1, jumpAt: 30, jumpMs: YEARS_6, minutes: [60, 120, 180, 240] },
    { name: "a timer that fires 20 min late: the next refresh an interval after it", interval: 1, jumpAt: 59, jumpMs: 20 * MINUTE, minutes: [60, 120, 180, 240] },
    { name: "asleep 10 h with an interval of 2: one refresh on waking", interval: 2, jumpAt: 30, jumpMs: 10 * HOUR, minutes: [120, 240] },
    { name: "the clock set back 6 years: the refresh comes within one interval", interval: 1, jumpAt: 30, jumpMs: -YEARS_6, minutes: [120, 180, 240] },
  ];
  it.each(jumps)("$name", ({ interval, jumpAt, jumpMs, minutes }) => {
    const app = modelWith();
    patch(app, { subscriptions: [record("a", A, { updateInterval: interval })], activeSubId: "a" });
    let jumped = 0;
    const refreshed: number[] = [];
    const stop = startScheduledRefresh(app, systemClock, () => refreshed.push((Date.now() - START - jumped) / MINUTE));
    vi.advanceTimersByTime(jumpAt * MINUTE);
    vi.setSystemTime(Date.now() + jumpMs);
    jumped += jumpMs;
    vi.advanceTimersByTime((240 - jumpAt) * MINUTE);
    expect(refreshed).toEqual(minutes);
    stop();
  });
});

describe("pings of the active subscription", () => {
  it("pings at start and on every change of the active subscription that has nodes", () => {
    const app = modelWith();
    patch(app, {
      subscriptions: [record("a", A, { nodes: [node("0", { name: "A0" })] }), record("b", B, { nodes: [] }), record("c", "https://c", { nodes: [node("0", { name: "C0" })] })],
      activeSubId: "a",
    });
    const pinged: string[][] = [];
    const stop = watchActivePings(app, (nodes: NodeRecord[]) => pinged.push(nodes.map((n) => n.name)));
    for (const id of ["b", "c", "c", "a"]) patch(app, { activeSubId: id });
    patch(app, { busy: true });
    expect(pinged).toEqual([["A0"], ["C0"], ["A0"]]);
    stop();
  });

  it("pings a restored subscription once its list arrives", () => {
    const app = modelWith({ active_sub_id: "a" });
    const pinged: string[][] = [];
    const stop = watchActivePings(app, (nodes: NodeRecord[]) => pinged.push(nodes.map((n) => n.name)));
    expect(pinged).toEqual([]);
    patch(app, { subscriptions: [record("a", A, { nodes: [node("0", { name: "A0" })] })] });
    expect(pinged).toEqual([["A0"]]);
    stop();
  });
});

it("the running services refresh the active subscription on its interval, and stop together", async () => {
  const app = modelWith();
  patch(app, { subscriptions: [record("a", A, { updateInterval: 1 })], activeSubId: "a" });
  const fetch = fakeFetch({ [A]: { nodes: [node("0")], profileTitle: "Fresh" } });
  const pinged: number[] = [];
  const stop = startSubscriptionServices({
    app,
    fetchSubscription: fetch.fetch,
    isPastedLinks: () => false,
    pingAllNodes: (nodes) => pinged.push(nodes.length),
    clearSelectedNode: () => undefined,
    clock: systemClock,
    randomUUID: () => "uuid",
    invoke: fakeStore().invoke,
    onVisible: () => () => undefined,
    startConnection: () => undefined,
  });
  await vi.advanceTimersByTimeAsync(HOUR);
  await settle();
  expect(fetch.calls.map(([url]) => url)).toEqual([A]);
  expect(app.state.get().subscriptions[0].profileTitle).toBe("Fresh");
  stop();
  const pings = pinged.length;
  patch(app, { subscriptions: [...app.state.get().subscriptions, record("b", B, { nodes: [node("0")], updateInterval: 1 })], activeSubId: "b" });
  await vi.advanceTimersByTimeAsync(3 * HOUR);
  expect(fetch.calls).toHaveLength(1);
  expect(pinged).toHaveLength(pings);
});
