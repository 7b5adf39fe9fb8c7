import { MotionGlobalConfig } from "framer-motion";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SubscriptionRecord } from "../../src/model/subscription";
import type { ScreenActions } from "../../src/screens/actions";
import { Dashboard } from "../../src/screens/Dashboard";
import type { TrafficFigures } from "../../src/screens/StatusPart";
import { createAppModel, patch } from "../../src/state/app";
import { createStore } from "../../src/state/store";
import { MemoryStorage } from "./memory-storage";
import { mountEach } from "./react-root";

// Every render of the card and of the server panel is counted; what they draw is the real thing.
const renders = vi.hoisted(() => ({ card: 0, servers: 0 }));
vi.mock("../../src/screens/SubscriptionCard", async (real) => {
  const { SubscriptionCard } = await real<typeof import("../../src/screens/SubscriptionCard")>();
  return { SubscriptionCard: (props: Parameters<typeof SubscriptionCard>[0]) => (renders.card++, SubscriptionCard(props)) };
});
vi.mock("../../src/servers/ServerPanel", async (real) => {
  const { ServerPanel } = await real<typeof import("../../src/servers/ServerPanel")>();
  return { ServerPanel: (props: Parameters<typeof ServerPanel>[0]) => (renders.servers++, ServerPanel(props)) };
});

MotionGlobalConfig.skipAnimations = true;

const view = mountEach();
const SUB: SubscriptionRecord = {
  id: "a",
  url: "https://a.example/s",
  addedAt: 1,
  profileTitle: "Alpha",
  nodes: [{ id: "0", name: "🇩🇪 Berlin", address: "de.example", port: 443, type: "vless", rawLink: "", pingMs: 40 }],
};
const q = (sel: string) => view.container.querySelector(sel)?.textContent;

describe("the connected dashboard redraws only what changed", () => {
  beforeEach(() => vi.useFakeTimers({ now: new Date("2026-01-01T00:00:00Z") }));
  afterEach(() => vi.useRealTimers());

  const figures = createStore<TrafficFigures>({ downSpeed: 0, upSpeed: 0, down: 0, up: 0 });
  it.each<[string, () => void, string, string]>([
    ["a new figure redraws the pills", () => figures.set({ downSpeed: 2048, upSpeed: 512, down: 3 * 1024 ** 2, up: 1024 ** 2 }), "[data-testid=speed-pills]", "↓2.0 КБ/s↑512 Б/s4.0 МБ"],
    ["a tick of the session timer redraws the timer", () => vi.advanceTimersByTime(1000), "[data-testid=session-timer]", "01:06"],
  ])("%s and neither the card nor the server list", async (_what, change, where, after) => {
    figures.set({ downSpeed: 0, upSpeed: 0, down: 0, up: 0 });
    const app = createAppModel(new MemoryStorage({ subscriptions: JSON.stringify([SUB]) }), 1240);
    patch(app, { activeSubId: "a", status: "connected", selectedNodeId: "0", connectedSince: Date.now() - 65_000 });
    const actions = { figures } as unknown as ScreenActions;
    await act(async () => view.root.render(<Dashboard app={app} actions={actions} wide />));
    const before = q(where);
    const drawn = { ...renders };
    expect(drawn.card * drawn.servers).toBeGreaterThan(0);
    await act(async () => change());
    expect(before).not.toBe(after);
    expect(q(where)).toBe(after);
    expect(renders).toEqual(drawn);
  });
});
