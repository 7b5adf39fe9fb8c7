import { afterEach, describe, expect, it, vi } from "vitest";
import { getToast, hideToast } from "../../src/lib/toast";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { createAppModel, patch, type AppModel, type ConnectionStatus } from "../../src/state/app";
import { confirmDelete, createAppServices, isPastedLinks } from "../../src/wiring/services";
import { MemoryStorage } from "./memory-storage";
import { modelWith } from "./subscription-fakes";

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

describe("the clipboard toasts", () => {
  afterEach(() => {
    delete window.__BRINDLEMAR_TRANSPORT__;
    hideToast();
    vi.useRealTimers();
  });

  it.each([
    ["an empty clipboard", "plugin:clipboard-manager|read_text", "Буфер обмена пуст", "error", 2500],
    ["a copied link", "plugin:clipboard-manager|write_text", "Ссылка скопирована", "info", 2000],
  ] as const)("%s: the toast shows for its own time", async (_what, cmd, text, kind, ms) => {
    vi.useFakeTimers();
    const calls: string[] = [];
    window.__BRINDLEMAR_TRANSPORT__ = {
      invoke: async (c) => {
        calls.push(c);
        return c === "plugin:clipboard-manager|read_text" ? "  " : null;
      },
    };
    const { actions } = createAppServices(modelWith());
    if (cmd === "plugin:clipboard-manager|read_text") actions.pasteFromClipboard();
    else actions.copyText("https://a.example/s");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual([cmd]);
    expect(getToast()).toEqual({ text, kind });
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(getToast().text).toBe(text);
    await vi.advanceTimersByTimeAsync(1);
    expect(getToast().text).toBe(null);
  });
});
