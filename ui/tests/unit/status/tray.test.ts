import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { patch } from "../../../src/state/app";
import { trayTexts, traySpeedLine } from "../../../src/status/tray";
import { askDeleteSubscription, confirmDeleteSubscription } from "../../../src/subscriptions/list";
import { NODES, settle, subscription, useFakeClock } from "../connection/harness";
import { makeStatusHarness, type StatusHarness } from "./harness";

describe("tray texts", () => {
  it.each([
    ["connected", "ru", "🟢  ПОДКЛЮЧЕНО", "Отключить"],
    ["connecting", "ru", "🟡  ПОДКЛЮЧАЕМСЯ", "Отмена"],
    ["error", "ru", "🔴  ОШИБКА", "Отключить"],
    ["disconnected", "ru", "⚪  НЕ ПОДКЛЮЧЕНО", "Подключить"],
    ["connected", "en", "🟢  CONNECTED", "Disconnect"],
    ["connecting", "en", "🟡  CONNECTING", "Cancel"],
    ["error", "en", "🔴  ERROR", "Disconnect"],
    ["disconnected", "en", "⚪  NOT CONNECTED", "Connect"],
  ] as const)("%s in %s", (status, language, statusLine, toggleLabel) => {
    expect(trayTexts(status, "🇩🇪 | Berlin", language)).toEqual({ status: statusLine, server: "🇩🇪 | Berlin", toggleLabel });
  });

  it.each([
    ["ru", "Авто · быстрейший"],
    ["en", "Auto · fastest"],
  ])("names the automatic choice without a node (%s)", (language, server) => {
    expect(trayTexts("disconnected", undefined, language).server).toBe(server);
  });

  it.each([
    [{ upSpeed: 0, downSpeed: 0 }, "↓ 0 Б/s   ↑ 0 Б/s"],
    [{ upSpeed: 0.4, downSpeed: 1536 }, "↓ 1.5 КБ/s   ↑ 0 Б/s"],
    [{ upSpeed: 3 * 1024 * 1024, downSpeed: 1023.6 }, "↓ 1.0 КБ/s   ↑ 3.0 МБ/s"],
    [{ upSpeed: -20, downSpeed: 700 }, "↓ 700 Б/s   ↑ 0 Б/s"],
  ])("speed line of %j", (speeds, line) => {
    expect(traySpeedLine({ up: 0, down: 0, ...speeds })).toBe(line);
  });
});

describe("tray feed", () => {
  let h: StatusHarness;
  beforeEach(() => useFakeClock());
  afterEach(() => {
    h?.detach();
    vi.useRealTimers();
  });
  const last = () => h.args("update_tray").at(-1);

  it("replaces the back end's texts at mount in the interface's language", () => {
    h = makeStatusHarness({ settings: { language: "en" } });
    expect(h.args("update_tray")).toEqual([
      { status: "⚪  NOT CONNECTED", server: NODES.vless.name, toggleLabel: "Connect", speed: "↓ —   ↑ —" },
    ]);
  });

  it("follows the status, the selection and the language, sending all four texts", async () => {
    h = makeStatusHarness();
    h.setStatus("connecting");
    expect(last()).toEqual({ status: "🟡  ПОДКЛЮЧАЕМСЯ", server: NODES.vless.name, toggleLabel: "Отмена", speed: "↓ —   ↑ —" });
    h.setStatus("connected");
    await settle();
    expect(last()?.speed).toBe("↓ 0 Б/s   ↑ 0 Б/s");
    patch(h.app, { selectedNodeId: NODES.vmess.id });
    expect(last()?.server).toBe(NODES.vmess.name);

    h.counters.down = 1536;
    await vi.advanceTimersByTimeAsync(1000);
    h.app.settings.update({ language: "en" });
    expect(last()).toEqual({
      status: "🟢  CONNECTED",
      server: NODES.vmess.name,
      toggleLabel: "Disconnect",
      speed: "↓ 1.5 КБ/s   ↑ 0 Б/s",
    });
    h.setStatus("error");
    expect(last()).toMatchObject({ status: "🔴  ERROR", toggleLabel: "Disconnect", speed: "↓ —   ↑ —" });
  });

  it("sends the speed only when its text changed", async () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    await settle();
    const before = h.args("update_tray").length;
    await vi.advanceTimersByTimeAsync(3000); // no traffic: still 0 Б/s
    expect(h.args("update_tray")).toHaveLength(before);
    h.counters.down = 2048;
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.args("update_tray")).toHaveLength(before + 1);
    expect(last()?.speed).toBe("↓ 2.0 КБ/s   ↑ 0 Б/s");
  });

  it("starts the next connection's speed line from dashes", async () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    h.counters.down = 5000;
    await vi.advanceTimersByTimeAsync(1000);
    h.setStatus("disconnected");
    expect(last()?.speed).toBe("↓ —   ↑ —");
    h.setStatus("connected");
    expect(last()?.speed).toBe("↓ —   ↑ —");
  });

  it("sends nothing when a change leaves the texts as they are", () => {
    h = makeStatusHarness();
    const before = h.args("update_tray").length;
    patch(h.app, { killSwitchBanner: true });
    h.app.settings.update({ language: "ru" });
    expect(h.args("update_tray")).toHaveLength(before);
  });

  it("deleting the active subscription while one of its nodes is selected: the tray names the automatic choice", () => {
    h = makeStatusHarness({ settings: { language: "en" } });
    patch(h.app, { selectedNodeId: NODES.vmess.id });
    expect(last()?.server).toBe(NODES.vmess.name);
    // The deletion leaves no active subscription first and drops the selection after it.
    askDeleteSubscription(h.app, "s1");
    confirmDeleteSubscription({ app: h.app, clearSelectedNode: () => patch(h.app, { selectedNodeId: null }) });
    expect(last()?.server).toBe("Auto · fastest");
  });

  it("shows the automatic choice when the subscription has no nodes", () => {
    h = makeStatusHarness({ subscriptions: [subscription([])] });
    expect(last()?.server).toBe("Авто · быстрейший");
  });

  it("ignores a failing update_tray", async () => {
    h = makeStatusHarness();
    h.backend.fail("update_tray", "tray gone");
    h.setStatus("connected");
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.times("xray_traffic")).toEqual([0, 1000, 2000]);
  });
});
