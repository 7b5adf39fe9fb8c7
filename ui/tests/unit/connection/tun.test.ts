import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NodeRecord } from "../../../src/model/node";
import { makeHarness, NODES, settle, useFakeClock, type Harness } from "./harness";

beforeEach(() => useFakeClock());
afterEach(() => vi.useRealTimers());

const STOP_ALL = ["clear_system_proxy", "stop_tun", "stop_xray", "stop_korvantide"];
const FIREFOX = { name: "Firefox", exec: "firefox", bundle_id: "org.mozilla.firefox", path: "/apps/Firefox.app" };

function tunHarness(settings: Record<string, string> = {}, platform?: string): Harness {
  return makeHarness({ settings: { tunnel_mode: "tun", ...settings }, platform });
}

const tunDoc = (h: Harness) => JSON.parse(h.backend.calls.find((c) => c.cmd === "start_tun")?.args.configJson as string);
const count = (h: Harness, cmd: string) => h.backend.names().filter((c) => c === cmd).length;

/** Advances the clock in small steps until `run` ends (at most `limitMs`). */
async function finish(run: Promise<void>, limitMs = 60_000): Promise<void> {
  let done = false;
  void run.then(() => (done = true));
  for (let t = 0; t < limitMs && !done; t += 100) await vi.advanceTimersByTimeAsync(100);
  await run;
}

describe("TUN branch", () => {
  it.each([
    { node: NODES.vless, allowLan: "true" },
    { node: NODES.korvantide, allowLan: "false" },
  ])("$node.type: local core on 127.0.0.1, its check, then the engine", async ({ node, allowLan }) => {
    const h = tunHarness({ allow_lan: allowLan });
    await finish(h.controller.startConnection(node));
    const names = h.backend.names();
    const core = node.type === "korvantide" ? ["start_korvantide", "start_singbox"] : ["stop_korvantide", "build_xray_config", "start_xray"];
    expect(names).toEqual(["resolve_host", ...core, "check_connection", "start_tun", "tun_status"]);
    const args = (cmd: string) => h.backend.calls.find((c) => c.cmd === cmd)?.args;
    expect(args("resolve_host")).toEqual({ host: node.address });
    expect(args("check_connection")).toEqual({ httpPort: "10809" });
    if (node.type === "vless") {
      expect(h.backend.calls.find((c) => c.cmd === "build_xray_config")?.args).toMatchObject({ listenAddr: "127.0.0.1", tunnel: true });
    } else {
      expect(JSON.parse(h.backend.calls.find((c) => c.cmd === "start_singbox")?.args.configJson as string)).toMatchObject({ listen: "127.0.0.1" });
    }
    expect(tunDoc(h).request).toEqual({
      socksPort: 10808,
      appRules: { apps: [], onlySelected: false },
      serverIp: "203.0.113.7",
      platform: "linux",
    });
    expect(h.app.state.get()).toMatchObject({
      status: "connected",
      currentConnection: { node, listen: "127.0.0.1", mode: "tun" },
      // connected once the engine has had its 700 ms to come up
      connectedSince: Date.parse("2026-01-02T03:04:05.700Z"),
    });
    expect(h.backend.world.proxy).toBe(false);
  });

  it.each([
    { serverIp: "203.0.113.7", cidr: ["203.0.113.7/32"] },
    { serverIp: "2001:db8::7", cidr: ["2001:db8::7/128"] },
    { serverIp: null, cidr: null },
  ])("korvantide, server $serverIp: the client and its server stay out of the tunnel, DNS goes through it", async ({ serverIp, cidr }) => {
    const h = tunHarness();
    if (serverIp) h.backend.answers.set("resolve_host", () => serverIp);
    else h.backend.fail("resolve_host", "no address");
    await finish(h.controller.startConnection(NODES.korvantide));
    const doc = tunDoc(h);
    const own = [{ process_name: ["korvantide-client", "korvantide-client.exe"], outbound: "direct" }];
    if (cidr) own.push({ ip_cidr: cidr, outbound: "direct" } as never);
    expect(doc.route).toEqual({
      rules: [...own, { process_name: ["xray"], outbound: "direct" }, { action: "sniff" }],
      final: "proxy",
    });
    // No DNS inbound on the chain: the remote server is reached over TCP through the proxy outbound.
    expect(doc.dns).toEqual({
      servers: [
        { type: "tcp", tag: "remote", server: "1.1.1.1", detour: "proxy" },
        { type: "local", tag: "local" },
      ],
      final: "remote",
    });
  });

  it("vless keeps the document as built", async () => {
    const h = tunHarness();
    await finish(h.controller.startConnection(NODES.vless));
    expect(tunDoc(h)).toEqual(JSON.parse(JSON.stringify(h.deps.buildDesktopTunConfig(tunDoc(h).request))));
  });

  it("hysteria2: no local core and no check; the engine reaches the server itself", async () => {
    const h = tunHarness();
    await finish(h.controller.startConnection(NODES.hysteria2));
    expect(h.backend.names()).toEqual(["resolve_host", "start_tun", "tun_status"]);
    expect(tunDoc(h).request).toEqual({
      hysteriaNode: NODES.hysteria2,
      appRules: { apps: [], onlySelected: false },
      serverIp: "203.0.113.7",
      platform: "linux",
    });
    expect(h.app.state.get()).toMatchObject({ status: "connected", engineKind: "singbox" });
  });

  it.each([
    { name: "list in memory", inMemory: true, listFails: false, paths: ["/apps/Firefox.app"] },
    { name: "fresh list", inMemory: false, listFails: false, paths: ["/apps/Firefox.app"] },
    { name: "list fails", inMemory: false, listFails: true, paths: undefined },
  ])("application rules: $name", async ({ inMemory, listFails, paths }) => {
    const h = tunHarness({ tun_apps: JSON.stringify(["missing", "firefox"]), tun_only_selected: "true" });
    if (inMemory) h.app.state.set((p) => ({ ...p, installedApps: [FIREFOX] }));
    h.backend.answers.set("list_installed_apps", () => [FIREFOX]);
    if (listFails) h.backend.fail("list_installed_apps", "no folder");
    await finish(h.controller.startConnection(NODES.hysteria2));
    expect(tunDoc(h).request.appRules).toEqual({ apps: ["missing", "firefox"], onlySelected: true, ...(paths ? { paths } : {}) });
    expect(count(h, "list_installed_apps")).toBe(inMemory ? 0 : 1);
    expect(h.app.state.get().installedApps).toEqual(inMemory ? [FIREFOX] : []);
  });

  it.each([
    {
      name: "two installs of one executable: the first one's path",
      apps: ["firefox"],
      installed: [FIREFOX, { ...FIREFOX, name: "Firefox copy", path: "/home/u/Applications/Firefox.app" }],
      paths: ["/apps/Firefox.app"],
    },
    {
      name: "paths in the order of the chosen names",
      apps: ["telegram", "firefox"],
      installed: [FIREFOX, { name: "Telegram", exec: "telegram", bundle_id: "", path: "/apps/Telegram.app" }],
      paths: ["/apps/Telegram.app", "/apps/Firefox.app"],
    },
  ])("application paths: $name", async ({ apps, installed, paths }) => {
    const h = tunHarness({ tun_apps: JSON.stringify(apps) });
    h.backend.answers.set("list_installed_apps", () => installed);
    await finish(h.controller.startConnection(NODES.hysteria2));
    expect(tunDoc(h).request.appRules).toEqual({ apps, onlySelected: false, paths });
  });

  it("a failed lookup of the server starts the engine without serverIp", async () => {
    const h = tunHarness();
    h.backend.fail("resolve_host", "no address");
    await finish(h.controller.startConnection(NODES.hysteria2));
    expect(tunDoc(h).request.serverIp).toBeUndefined();
    expect(h.app.state.get().status).toBe("connected");
  });

  it("the engine never comes up: 60 checks 700 ms apart, then the TUN text", async () => {
    const h = tunHarness();
    h.backend.answers.set("tun_status", () => false);
    const run = h.controller.startConnection(NODES.hysteria2);
    await vi.advanceTimersByTimeAsync(59 * 700);
    expect(count(h, "tun_status")).toBe(59);
    expect(h.app.state.get().status).toBe("connecting");
    await vi.advanceTimersByTimeAsync(700);
    await run;
    expect(count(h, "tun_status")).toBe(60);
    expect(h.notices).toEqual([{ text: "Не удалось поднять TUN-туннель", kind: "error", durationMs: 4500 }]);
    expect(h.backend.names().slice(-4)).toEqual(STOP_ALL);
    expect(h.app.state.get()).toMatchObject({ status: "error", connectedSince: null });
  });

  it("a tun_status call that fails during the wait does not count as up", async () => {
    const h = tunHarness();
    h.backend.fail("tun_status", "no lock");
    await finish(h.controller.startConnection(NODES.hysteria2));
    expect(count(h, "tun_status")).toBe(60);
    expect(h.notices).toEqual([{ text: "Не удалось поднять TUN-туннель", kind: "error", durationMs: 4500 }]);
  });

  // Both steps are plain calls, so the newer connect completes while the old one still waits.
  it.each(["check_connection", "build_xray_config"])("a newer proxy connect while the TUN branch waits for %s: its failure stops nothing of it", async (cmd) => {
    const h = tunHarness();
    const gate = h.backend.hold(cmd);
    const old = h.controller.startConnection(NODES.vless);
    await gate.reached;
    h.app.settings.update({ tunnel_mode: "proxy" });
    await finish(h.controller.startConnection(NODES.hysteria2));
    h.backend.fail(cmd, "late failure of the old branch");
    gate.release();
    await finish(old);
    await settle();
    expect(h.app.state.get()).toMatchObject({ status: "connected", currentConnection: { node: NODES.hysteria2 } });
    expect(h.backend.world).toMatchObject({ core: "singbox", proxy: true });
    expect(h.notices).toEqual([]);
  });

  it.each([
    { platform: "macos", text: "Admin password required for TUN mode" },
    {
      platform: "linux",
      text: "Admin password required for TUN mode: the polkit (pkexec) prompt was closed or could not open — your desktop's polkit agent must be running",
    },
  ])("a refused administrator prompt on $platform ends the wait at the next check", async ({ platform, text }) => {
    const h = tunHarness({ language: "en" }, platform);
    h.backend.answers.set("tun_status", () => false);
    const detach = h.controller.attach();
    const run = h.controller.startConnection(NODES.hysteria2);
    await vi.advanceTimersByTimeAsync(2 * 700);
    h.backend.emit("tun://auth-failed");
    await vi.advanceTimersByTimeAsync(700);
    await run;
    expect(count(h, "tun_status")).toBe(2);
    expect(h.notices).toEqual([{ text, kind: "error", durationMs: 4500 }]);
    expect(h.backend.world.tun).toBe(false);
    detach();
  });

  it("a failed check through the local core stops everything", async () => {
    const h = tunHarness();
    h.backend.fail("check_connection", "Tunnel check failed after retries: x");
    await finish(h.controller.startConnection(NODES.vless));
    expect(h.backend.names()).not.toContain("start_tun");
    expect(h.notices).toEqual([{ text: "Не удалось подключиться через сервер. Попробуйте другой.", kind: "error", durationMs: 4500 }]);
    expect(h.backend.world).toMatchObject({ core: null, tun: false });
  });

  it("a rejected start_tun shows its own text", async () => {
    const h = tunHarness();
    h.backend.fail("start_tun", "sing-box не найден");
    await finish(h.controller.startConnection(NODES.hysteria2));
    expect(h.notices).toEqual([{ text: "sing-box не найден", kind: "error", durationMs: 4000 }]);
  });

  it.each(["resolve_host", "start_xray", "check_connection", "start_tun"])("cancel during %s: no engine start after the stop", async (cmd) => {
    const h = tunHarness();
    const gate = h.backend.hold(cmd);
    const run = h.controller.startConnection(NODES.vless);
    await gate.reached;
    const cancel = h.controller.cancelConnection();
    await settle();
    gate.release();
    await finish(Promise.all([run, cancel]).then(() => undefined));
    const names = h.backend.names();
    expect(names.slice(names.lastIndexOf("stop_korvantide") + 1).filter((c) => /^start_/.test(c))).toEqual([]);
    expect(names.slice(names.indexOf(cmd) + 1)).not.toContain("check_connection");
    expect(h.backend.world).toMatchObject({ core: null, tun: false });
    expect(h.app.state.get().status).toBe("disconnected");
    expect(h.notices).toEqual([]);
  });

  it("a newer connect during the last engine check: the old branch stops nothing of the new one", async () => {
    const h = tunHarness();
    h.backend.answers.set("tun_status", () => false);
    const old = h.controller.startConnection(NODES.hysteria2);
    await vi.advanceTimersByTimeAsync(59 * 700);
    const last = h.backend.hold("tun_status");
    await vi.advanceTimersByTimeAsync(700);
    await last.reached;
    // The 60th check is in flight; the user now connects in proxy mode.
    h.app.settings.update({ tunnel_mode: "proxy" });
    await finish(h.controller.startConnection(NODES.vless));
    expect(h.app.state.get().status).toBe("connected");
    last.release();
    await finish(old);
    expect(h.backend.world).toMatchObject({ core: "xray", proxy: true });
    expect(h.app.state.get().status).toBe("connected");
    expect(h.notices).toEqual([]);
  });

  it("cancel during the engine wait: disconnected at once, the branch ends without a toast", async () => {
    const h = tunHarness();
    h.backend.answers.set("tun_status", () => false);
    const run = h.controller.startConnection(NODES.hysteria2);
    await vi.advanceTimersByTimeAsync(1400);
    await h.controller.cancelConnection();
    expect(h.app.state.get().status).toBe("disconnected");
    await vi.advanceTimersByTimeAsync(700);
    await run;
    expect(count(h, "tun_status")).toBe(2);
    expect(h.notices).toEqual([]);
  });
});

describe("TUN watchdog", () => {
  async function connectedTun(node: NodeRecord = NODES.hysteria2): Promise<Harness> {
    const h = tunHarness();
    h.controller.attach();
    await finish(h.controller.startConnection(node));
    expect(h.app.state.get().status).toBe("connected");
    return h;
  }

  it("reports a dead engine within 1500 ms: everything stopped, the dropped-tunnel text", async () => {
    const h = await connectedTun();
    const before = count(h, "tun_status");
    await vi.advanceTimersByTimeAsync(1500);
    expect(count(h, "tun_status")).toBe(before + 1);
    h.backend.world.tun = false;
    await vi.advanceTimersByTimeAsync(1500);
    await settle();
    expect(h.notices).toEqual([{ text: "TUN-туннель разорван (движок остановлен)", kind: "error", durationMs: 5000 }]);
    expect(h.backend.names().slice(-4)).toEqual(STOP_ALL);
    expect(h.app.state.get()).toMatchObject({ status: "error", connectedSince: null });
  });

  it("never has two tun_status calls in flight", async () => {
    const h = await connectedTun();
    const before = count(h, "tun_status");
    const gate = h.backend.hold("tun_status");
    await vi.advanceTimersByTimeAsync(1500);
    await gate.reached;
    await vi.advanceTimersByTimeAsync(15_000);
    expect(count(h, "tun_status")).toBe(before + 1);
    gate.release();
    await vi.advanceTimersByTimeAsync(1500);
    expect(count(h, "tun_status")).toBe(before + 2);
  });

  it("the engine's exit event reaches the same handler", async () => {
    const h = await connectedTun(NODES.vless);
    h.backend.emit("xray://exited");
    await settle();
    expect(h.notices.map((n) => n.text)).toEqual(["TUN-туннель разорван (движок остановлен)"]);
    expect(h.backend.world).toMatchObject({ core: null, tun: false, proxy: false });
  });

  it("a failed tun_status call is ignored", async () => {
    const h = await connectedTun();
    h.backend.fail("tun_status", "boom");
    await vi.advanceTimersByTimeAsync(6000);
    expect(h.app.state.get().status).toBe("connected");
  });

  it("stops with the connection", async () => {
    const h = await connectedTun();
    await h.controller.stopConnection();
    const after = count(h, "tun_status");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(count(h, "tun_status")).toBe(after);
  });

  // A disconnect stops the engine before it changes the status, so a tick in between sees no
  // engine, under a generation that is no longer the watchdog's.
  it("a disconnect stopping the engine is no loss", async () => {
    const h = await connectedTun();
    const gate = h.backend.hold("stop_xray");
    const run = h.controller.stopConnection();
    await gate.reached;
    expect(h.backend.world.tun).toBe(false);
    const before = count(h, "tun_status");
    await vi.advanceTimersByTimeAsync(1500);
    expect(count(h, "tun_status")).toBe(before + 1);
    gate.release();
    await run;
    await settle();
    expect(h.notices).toEqual([]);
    expect(h.app.state.get()).toMatchObject({ status: "disconnected", connectedSince: null });
  });

  it("switching the setting to TUN during a proxy connection leaves it alone", async () => {
    const h = makeHarness({ settings: { auto_reconnect: "false" } });
    h.controller.attach();
    await h.controller.startConnection(NODES.vless);
    h.app.settings.update({ tunnel_mode: "tun" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(count(h, "tun_status")).toBe(0);
    expect(h.app.state.get().status).toBe("connected");
    // A loss of that connection is a proxy-mode loss, not a dropped tunnel.
    h.backend.emit("xray://exited");
    await settle();
    expect(h.notices.map((n) => n.text)).toEqual(["VPN отключён (соединение потеряно)"]);
  });

  it("switching the setting away from TUN during a TUN connection keeps watching it", async () => {
    const h = await connectedTun();
    h.app.settings.update({ tunnel_mode: "proxy" });
    h.backend.world.tun = false;
    await vi.advanceTimersByTimeAsync(1500);
    await settle();
    expect(h.notices.map((n) => n.text)).toEqual(["TUN-туннель разорван (движок остановлен)"]);
  });
});

describe("installed applications for the settings screen", () => {
  it.each([
    { screen: "settings", mode: "tun", platform: "linux", loads: 1 },
    { screen: "dashboard", mode: "tun", platform: "linux", loads: 0 },
    { screen: "settings", mode: "proxy", platform: "linux", loads: 0 },
    { screen: "settings", mode: "tun", platform: "android", loads: 0 },
  ] as const)("$screen, $mode, $platform", async ({ screen, mode, platform, loads }) => {
    const h = makeHarness({ platform, settings: { tunnel_mode: mode } });
    h.backend.answers.set("list_installed_apps", () => [FIREFOX]);
    h.controller.attach();
    h.app.state.set((p) => ({ ...p, screen }));
    await settle();
    expect(count(h, "list_installed_apps")).toBe(loads);
    expect(h.app.state.get().installedApps).toEqual(loads ? [FIREFOX] : []);
  });

  it("a list already in memory is not asked for again", async () => {
    const h = makeHarness({ settings: { tunnel_mode: "tun" } });
    h.app.state.set((p) => ({ ...p, installedApps: [FIREFOX] }));
    h.controller.attach();
    h.app.state.set((p) => ({ ...p, screen: "settings" }));
    await settle();
    expect(count(h, "list_installed_apps")).toBe(0);
  });

  it("a failure leaves the list empty and the next change of screen tries again", async () => {
    const h = makeHarness({ settings: { tunnel_mode: "tun" } });
    h.backend.fail("list_installed_apps", "denied");
    h.controller.attach();
    h.app.state.set((p) => ({ ...p, screen: "settings" }));
    await settle();
    h.app.state.set((p) => ({ ...p, busy: true })); // neither the screen nor the mode: no new try
    await settle();
    expect(count(h, "list_installed_apps")).toBe(1);
    h.backend.failures.clear();
    h.backend.answers.set("list_installed_apps", () => [FIREFOX]);
    h.app.state.set((p) => ({ ...p, screen: "dashboard" }));
    h.app.state.set((p) => ({ ...p, screen: "settings" }));
    await settle();
    expect(count(h, "list_installed_apps")).toBe(2);
    expect(h.app.state.get().installedApps).toEqual([FIREFOX]);
  });
});
