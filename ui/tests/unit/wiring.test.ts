import { describe, expect, it } from "vitest";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { createAppModel, patch, type AppModel, type ConnectionStatus } from "../../src/state/app";
import { confirmDelete, isPastedLinks } from "../../src/wiring/services";
import { MemoryStorage } from "./memory-storage";

const sub = (id: string): SubscriptionRecord => ({ id, url: `https://${id}.example/s`, addedAt: 1, nodes: [] });

/** A controller whose disconnect ends the connection and notes how many records it saw. */
function fakeController(app: AppModel) {
  const seen: number[] = [];
  return {
    seen,
    stopConnection: async () => {
      seen.push(app.state.get().subscriptions.length);
      await Promise.resolve();
      patch(app, { status: "disconnected", killSwitchBanner: false });
    },
  };
}

describe("deleting a subscription", () => {
  it.each([
    ["the last one while connected: disconnected before it goes", ["a"], "connected", "disconnected", [1]],
    ["the last one while connecting", ["a"], "connecting", "disconnected", [1]],
    ["the last one while the kill switch blocks", ["a"], "error", "disconnected", [1]],
    ["one of two while connected: the connection stays up", ["a", "b"], "connected", "connected", []],
  ] as const)("%s", async (_what, ids, before: ConnectionStatus, after: ConnectionStatus, seen) => {
    const app = createAppModel(new MemoryStorage(), 1240);
    patch(app, { subscriptions: ids.map(sub), activeSubId: "a", selectedNodeId: "3", status: before });
    patch(app, { deleteTargetId: "a", deleteOpen: true });
    const controller = fakeController(app);
    await confirmDelete(app, controller, { app, clearSelectedNode: () => patch(app, { selectedNodeId: null }) });
    const s = app.state.get();
    expect(s.subscriptions.map((r) => r.id)).toEqual(ids.filter((id) => id !== "a"));
    expect(s.status).toBe(after);
    expect(controller.seen).toEqual(seen);
    expect([s.activeSubId, s.selectedNodeId, s.deleteOpen]).toEqual([null, null, false]);
  });
});

describe("isPastedLinks", () => {
  it.each([
    ["vless://id@host:443#A", true],
    ["  trojan://pw@host:443\nss://x@h:1  ", true],
    ["https://provider.example/sub", false],
    ["", false],
  ])("%j: %s", (text, pasted) => {
    expect(isPastedLinks(text)).toBe(pasted);
  });
});
