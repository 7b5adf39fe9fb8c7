import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NodeRecord } from "../../../src/model/node";
import { makeHarness, NODES, settle, useFakeClock, type Harness } from "./harness";

beforeEach(() => useFakeClock());
afterEach(() => vi.useRealTimers());

async function connected(settings: Record<string, string>, node: NodeRecord = NODES.vless): Promise<Harness> {
  const h = makeHarness({ settings });
  h.controller.attach();
  await h.controller.startConnection(node);
  expect(h.app.state.get().status).toBe("connected");
  h.backend.calls.length = 0;
  return h;
}

/** The core dies by itself: the back end's view of it, then its event. */
function coreDies(h: Harness): void {
  h.backend.world.core = null;
  h.backend.emit("xray://exited");
}

const RECONNECT = ["stop_korvantide", "build_xray_config", "start_xray", "check_connection", "set_system_proxy"];

describe("connection loss without reconnection", () => {
  it.each([
    { node: NODES.vless, calls: ["stop_xray", "stop_korvantide", "clear_system_proxy"] },
    { node: NODES.korvantide, calls: ["stop_xray", "stop_korvantide", "clear_system_proxy"] },
  ])("kill switch off ($node.type): core and client stopped, proxy cleared, disconnected", async ({ node, calls }) => {
    const h = await connected({}, node);
    coreDies(h);
    await settle();
    expect(h.backend.names()).toEqual(calls);
    expect(h.backend.world).toMatchObject({ core: null, korvantide: false, proxy: false });
    expect(h.app.state.get()).toMatchObject({ status: "disconnected", connectedSince: null, killSwitchBanner: false });
    expect(h.notices.at(-1)).toEqual({ text: "VPN отключён (соединение потеряно)", kind: "error", durationMs: 4000 });
  });

  it("kill switch on: only the core stopped, the proxy still set, the banner shown", async () => {
    const h = await connected({ kill_switch: "true", language: "en" });
    coreDies(h);
    await settle();
    expect(h.backend.names()).toEqual(["stop_xray"]);
    expect(h.backend.world).toMatchObject({ core: null, proxy: true });
    expect(h.app.state.get()).toMatchObject({ status: "error", killSwitchBanner: true });
    expect(h.notices.at(-1)).toEqual({ text: "Connection lost. Traffic blocked (kill-switch).", kind: "error", durationMs: 6000 });
    // The banner's reconnect starts a new connection and hides it.
    await h.controller.startConnection();
    expect(h.app.state.get()).toMatchObject({ status: "connected", killSwitchBanner: false });
  });

  it.each(["connecting", "error", "disconnected"] as const)("the core exits while %s: nothing happens", async (status) => {
    const h = await connected({});
    h.app.state.set((p) => ({ ...p, status }));
    coreDies(h);
    await settle();
    expect(h.backend.calls).toEqual([]);
    expect(h.app.state.get().status).toBe(status);
  });

  it("a second report while the loss is handled starts no second handler", async () => {
    const h = await connected({ auto_reconnect: "true" });
    h.backend.fail("check_connection", "down");
    coreDies(h);
    await settle();
    h.app.state.set((p) => ({ ...p, status: "connected" })); // even a connected mirror does not let it through
    h.backend.emit("xray://exited");
    await vi.advanceTimersByTimeAsync(7200);
    expect(h.backend.names().filter((c) => c === "start_xray")).toHaveLength(3);
  });
});

describe("reconnection", () => {
  it("the first attempt succeeds at once; the connected time goes on", async () => {
    const h = await connected({ auto_reconnect: "true" });
    const since = h.app.state.get().connectedSince;
    vi.advanceTimersByTime(60_000);
    coreDies(h);
    await settle();
    expect(h.backend.names()).toEqual(RECONNECT);
    const args = (cmd: string) => h.backend.calls.find((c) => c.cmd === cmd)?.args;
    expect(args("check_connection")).toEqual({ httpPort: "10809" });
    expect(args("set_system_proxy")).toEqual({ socksPort: "10808", httpPort: "10809" });
    expect(h.app.state.get()).toMatchObject({ status: "connected", connectedSince: since });
    expect(h.notices.at(-1)).toEqual({ text: "Соединение восстановлено", kind: "info", durationMs: undefined });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.backend.names()).toEqual(RECONNECT);
  });

  it("a loss after a restored connection is handled again", async () => {
    const h = await connected({ auto_reconnect: "true" });
    for (let loss = 0; loss < 2; loss++) {
      coreDies(h);
      await settle();
    }
    expect(h.backend.names()).toEqual([...RECONNECT, ...RECONNECT]);
    expect(h.notices.map((n) => n.text)).toEqual(["Соединение восстановлено", "Соединение восстановлено"]);
    expect(h.app.state.get().status).toBe("connected");
  });

  it("a cancel during an attempt's core start: no tunnel check follows", async () => {
    const h = await connected({ auto_reconnect: "true" });
    const gate = h.backend.hold("start_xray");
    coreDies(h);
    await gate.reached;
    const cancel = h.controller.cancelConnection();
    gate.release();
    await cancel;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.backend.names()).not.toContain("check_connection");
    expect(h.app.state.get().status).toBe("disconnected");
    expect(h.notices).toEqual([]);
  });

  it("three failed attempts pause 1200, 2400 and 3600 ms, then the outcome", async () => {
    const h = await connected({ auto_reconnect: "true" });
    h.backend.fail("check_connection", "down");
    coreDies(h);
    await settle();
    const starts = () => h.backend.names().filter((c) => c === "start_xray").length;
    expect(h.app.state.get().status).toBe("connecting");
    expect(starts()).toBe(1);
    await vi.advanceTimersByTimeAsync(1199);
    expect(starts()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts()).toBe(2);
    await vi.advanceTimersByTimeAsync(2400);
    expect(starts()).toBe(3);
    await vi.advanceTimersByTimeAsync(3599);
    expect(h.app.state.get().status).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(h.app.state.get().status).toBe("disconnected");
    expect(h.notices.at(-1)?.text).toBe("VPN отключён (соединение потеряно)");
  });

  it.each([
    { name: "until the online event", online: 20_000 },
    { name: "at most five minutes", online: null },
  ])("offline at the loss: waits $name, then 1500 ms", async ({ online }) => {
    const h = await connected({ auto_reconnect: "true" });
    h.page.online = false;
    coreDies(h);
    await settle();
    const waited = online ?? 300_000;
    if (online !== null) {
      await vi.advanceTimersByTimeAsync(online);
      h.page.online = true;
      h.page.fireOnline();
    } else {
      await vi.advanceTimersByTimeAsync(waited);
    }
    await vi.advanceTimersByTimeAsync(1499);
    expect(h.backend.calls).toEqual([]);
    expect(h.app.state.get().status).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(h.backend.names()).toEqual(RECONNECT);
    expect(h.app.state.get().status).toBe("connected");
  });

  it("attempts the node and listen address of the lost connection", async () => {
    const h = await connected({ auto_reconnect: "true", allow_lan: "true" }, NODES.hysteria2);
    h.app.settings.update({ allow_lan: false });
    h.app.state.set((p) => ({ ...p, selectedNodeId: NODES.vless.id }));
    coreDies(h);
    await settle();
    const doc = JSON.parse(h.backend.calls.find((c) => c.cmd === "start_singbox")?.args.configJson as string);
    expect(doc).toMatchObject({ kind: "hysteria", node: NODES.hysteria2.id, listen: "0.0.0.0" });
  });

  it("cancel while the third attempt sets the system proxy: silent, disconnected", async () => {
    const h = await connected({ auto_reconnect: "true", kill_switch: "true" });
    h.backend.fail("check_connection", "down");
    coreDies(h);
    await settle();
    await vi.advanceTimersByTimeAsync(1200);
    expect(h.backend.names().filter((c) => c === "check_connection")).toHaveLength(2);
    h.backend.failures.clear();
    const gate = h.backend.hold("set_system_proxy");
    await vi.advanceTimersByTimeAsync(2400);
    await gate.reached;
    const cancel = h.controller.cancelConnection();
    gate.release();
    await cancel;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.app.state.get()).toMatchObject({ status: "disconnected", killSwitchBanner: false });
    expect(h.backend.world).toMatchObject({ core: null, proxy: false });
    expect(h.notices).toEqual([]);
  });

  it("a superseded handler ending late leaves the newer handler's mark: a further report starts no third", async () => {
    const h = await connected({ auto_reconnect: "true" });
    h.page.online = false;
    coreDies(h); // the first handler waits for the network
    await settle();
    await h.controller.startConnection(NODES.hysteria2);
    expect(h.app.state.get().status).toBe("connected");
    h.app.settings.update({ auto_reconnect: false });
    const gate = h.backend.hold("stop_xray");
    h.backend.calls.length = 0;
    coreDies(h); // the second handler cleans up, still "connected"
    await gate.reached;
    h.page.fireOnline(); // the first handler wakes, sees itself superseded and ends
    await settle();
    h.backend.emit("xray://exited");
    await settle();
    gate.release();
    await settle();
    expect(h.backend.names()).toEqual(["stop_xray", "stop_korvantide", "clear_system_proxy"]);
    expect(h.app.state.get().status).toBe("disconnected");
    expect(h.notices.map((n) => n.text)).toEqual(["VPN отключён (соединение потеряно)"]);
  });

  it("a superseded handler does not mask the loss of the connection that replaced it", async () => {
    const h = await connected({ auto_reconnect: "true" });
    const gate = h.backend.hold("check_connection");
    coreDies(h);
    await gate.reached; // the old handler's first attempt waits for its check
    await h.controller.startConnection(NODES.hysteria2);
    expect(h.app.state.get()).toMatchObject({ status: "connected", currentConnection: { node: NODES.hysteria2 } });
    h.backend.calls.length = 0;
    coreDies(h); // the new connection's core dies while the old handler still waits
    await settle();
    expect(h.backend.names()).toEqual(["stop_korvantide", "start_singbox", "check_connection", "set_system_proxy"]);
    gate.release();
    await settle();
    expect(h.app.state.get()).toMatchObject({ status: "connected", currentConnection: { node: NODES.hysteria2 } });
    expect(h.notices.map((n) => n.text)).toEqual(["Соединение восстановлено"]);
  });
});
