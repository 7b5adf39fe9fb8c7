import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resolvePlatform } from "../../../src/lib/platform";
import type { NodeRecord } from "../../../src/model/node";
import { makeHarness, NODES, settle, subscription, useFakeClock, type Harness } from "./harness";

beforeEach(() => useFakeClock());
afterEach(() => {
  vi.useRealTimers();
  window.history.replaceState(null, "", "/");
});

// The platform comes the way the page gets it: from the query.
async function onPlatform(platform: string, settings: Record<string, string> = {}): Promise<Harness> {
  window.history.replaceState(null, "", `/?platform=${platform}`);
  const resolved = await resolvePlatform();
  return makeHarness({
    platform: resolved,
    settings,
    subscriptions: [subscription(Object.values(NODES), { customTitle: "My VPN", profileTitle: "Provider" })],
  });
}

async function finish(run: Promise<void>): Promise<void> {
  let done = false;
  void run.then(() => (done = true));
  for (let t = 0; t < 120_000 && !done; t += 100) await vi.advanceTimersByTimeAsync(100);
  await run;
}

/** Advances the clock in small steps until `reached` has resolved. */
async function until(reached: Promise<void>): Promise<void> {
  let done = false;
  void reached.then(() => (done = true));
  for (let t = 0; t < 120_000 && !done; t += 100) await vi.advanceTimersByTimeAsync(100);
  await reached;
}

const payloadOf = (h: Harness, cmd: string) => h.backend.calls.find((c) => c.cmd === cmd)?.args.payload as Record<string, unknown>;
const count = (h: Harness, cmd: string) => h.backend.names().filter((c) => c === cmd).length;

describe.each(["android", "ios"])("mobile flow on %s", (platform) => {
  it.each([
    {
      node: NODES.korvantide,
      config: (serverIp: string) => ({
        engine: "korvantide",
        korvantide: JSON.stringify({
          server: `${serverIp}:8443`,
          token: "tok",
          serverName: "k.example",
          cc: "brutal",
          maxStreams: 64,
          brutalBps: 1000000,
          listen: "127.0.0.1:10820",
        }),
        singbox: JSON.stringify({ kind: "mobile-tun", node: "1", upstream: 10820, serverIp }),
      }),
    },
    { node: NODES.hysteria2, config: (serverIp: string) => ({ kind: "mobile-tun", node: "2", upstream: null, serverIp }) },
  ])("$node.type: one configuration for the plugin, then connected", async ({ node, config }) => {
    const h = await onPlatform(platform);
    await finish(h.controller.startConnection(node));
    expect(h.app.state.get()).toMatchObject({ status: "connected", currentConnection: { node, mode: "mobile" } });
    const start = payloadOf(h, "plugin:vpn|start_vpn");
    expect(JSON.parse(start.config as string)).toEqual(config("203.0.113.7"));
    expect(start).toMatchObject({ serverName: node.name, providerName: "My VPN", killSwitch: false, autoReconnect: false });
    // Every plugin command carries its arguments under `payload`.
    expect(h.backend.calls.find((c) => c.cmd === "plugin:vpn|vpn_status")?.args).toEqual({ payload: {} });
    if (platform === "ios") expect(payloadOf(h, "plugin:vpn|apply_on_demand")).toEqual(start);
    expect(h.backend.calls.find((c) => c.cmd === "resolve_host")?.args).toEqual({ host: node.address });
    expect(count(h, "plugin:vpn|apply_on_demand")).toBe(platform === "ios" ? 1 : 0);
    // The widget is fed once the tunnel is up, after the on-demand rules.
    expect(h.backend.timeline.slice(-1)).toEqual([`widget ${node.id}`]);
    expect(h.backend.names().filter((c) => /^(start_|set_system_proxy)/.test(c))).toEqual([]);
  });

  it.each([
    { name: "an IPv4 address", resolved: "203.0.113.7", server: "203.0.113.7:8443" },
    { name: "an IPv6 address, in brackets", resolved: "2001:db8::1", server: "[2001:db8::1]:8443" },
  ])("the korvantide client's server is the resolved $name", async ({ resolved, server }) => {
    const h = await onPlatform(platform);
    h.backend.answers.set("resolve_host", () => resolved);
    await finish(h.controller.startConnection(NODES.korvantide));
    const config = JSON.parse(payloadOf(h, "plugin:vpn|start_vpn").config as string);
    expect(JSON.parse(config.korvantide).server).toBe(server);
  });

  it("the korvantide client keeps the link's server when the lookup fails", async () => {
    const h = await onPlatform(platform);
    h.backend.fail("resolve_host", "no address");
    await finish(h.controller.startConnection(NODES.korvantide));
    const config = JSON.parse(payloadOf(h, "plugin:vpn|start_vpn").config as string);
    expect(JSON.parse(config.korvantide).server).toBe("k.example:8443");
    expect(h.app.state.get().status).toBe("connected");
  });

  it.each([
    { titles: { customTitle: "My VPN", profileTitle: "Provider" }, providerName: "My VPN" },
    { titles: { customTitle: "", profileTitle: "Provider" }, providerName: "Provider" },
    { titles: {}, providerName: "" },
  ])("the provider name with $titles is $providerName", async ({ titles, providerName }) => {
    window.history.replaceState(null, "", `/?platform=${platform}`);
    const h = makeHarness({ platform: await resolvePlatform(), subscriptions: [subscription(Object.values(NODES), titles)] });
    await finish(h.controller.startConnection(NODES.hysteria2));
    expect(payloadOf(h, "plugin:vpn|start_vpn").providerName).toBe(providerName);
  });

  it.each([
    { name: "only a geosite file", geo: { geosite: "https://geo.example/geosite.dat" } },
    { name: "only a geoip file", geo: { geoip: "https://geo.example/geoip.dat" } },
  ])("a node that needs the Xray core: its own Xray document and the geo files ($name)", async ({ geo }) => {
    const h = await onPlatform(platform, { kill_switch: "true" });
    Object.assign(h.geo, geo);
    await finish(h.controller.startConnection(NODES.vmess));
    const config = JSON.parse(payloadOf(h, "plugin:vpn|start_vpn").config as string);
    expect(config.engine).toBe("xray");
    expect(JSON.parse(config.xray)).toMatchObject({
      kind: "mobile-xray",
      socksPort: 10853,
      httpPort: 10854,
      listen: "127.0.0.1",
      apiPort: 0,
      opts: { serverIp: "203.0.113.7", ipPref: "auto" },
    });
    expect(JSON.parse(config.singbox)).toMatchObject({ upstream: 10853 });
    if (platform === "android") {
      expect(config.geoDir).toBe("/data/geo-cache/0123456789abcdef");
      expect(config.geo).toBeUndefined();
      expect(h.backend.calls.find((c) => c.cmd === "ensure_geo_assets")?.args).toEqual({
        geoipUrl: geo.geoip ?? null,
        geositeUrl: geo.geosite ?? null,
      });
    } else {
      // A missing address is an empty text, never a made-up one.
      expect(config.geo).toEqual({ geoip: geo.geoip ?? "", geosite: geo.geosite ?? "" });
      expect(count(h, "ensure_geo_assets")).toBe(0);
    }
    expect(count(h, "plugin:vpn|apply_on_demand")).toBe(1);
  });

  it("an empty error text in the status is no error", async () => {
    const h = await onPlatform(platform);
    h.backend.answers.set("plugin:vpn|vpn_status", () => ({ error: "", running: true }));
    await finish(h.controller.startConnection(NODES.hysteria2));
    expect(h.app.state.get().status).toBe("connected");
    expect(h.notices).toEqual([]);
  });

  it.each([
    {
      name: "the plugin refuses the start",
      script: (h: Harness) => h.backend.fail("plugin:vpn|start_vpn", "VPN permission denied"),
      polls: 0,
      notice: { text: "VPN permission denied", kind: "error", durationMs: 4000 },
    },
    {
      name: "every status call fails",
      script: (h: Harness) => h.backend.fail("plugin:vpn|vpn_status", "plugin gone"),
      polls: 40,
      notice: { text: "Не удалось поднять VPN", kind: "error", durationMs: 4500 },
    },
    {
      name: "the plugin reports an error",
      script: (h: Harness) => h.backend.answers.set("plugin:vpn|vpn_status", () => ({ error: "VPN permission denied", running: false })),
      polls: 1,
      notice: { text: "VPN permission denied", kind: "error", durationMs: 5000 },
    },
    {
      name: "the tunnel never runs",
      script: (h: Harness) => h.backend.answers.set("plugin:vpn|vpn_status", () => ({ running: false })),
      polls: 40,
      notice: { text: "Не удалось поднять VPN", kind: "error", durationMs: 4500 },
    },
    {
      name: "the server never answers",
      script: (h: Harness) => h.reach.push(false, false, false, false, false, false),
      polls: 1,
      notice: { text: "Сервер не отвечает. Попробуйте другой.", kind: "error", durationMs: 4500 },
    },
  ])("$name", async ({ script, polls, notice }) => {
    const h = await onPlatform(platform);
    script(h);
    await finish(h.controller.startConnection(NODES.hysteria2));
    expect(count(h, "plugin:vpn|vpn_status")).toBe(polls);
    expect(h.notices).toEqual([notice]);
    expect(h.backend.names().at(-1)).toBe("plugin:vpn|stop_vpn");
    expect(h.backend.names()).not.toContain("stop_xray");
    expect(h.app.state.get().status).toBe("error");
  });
});

describe("mobile timing and the page's return", () => {
  it("geo files that cannot be fetched on Android leave them out; the tunnel still starts", async () => {
    const h = await onPlatform("android");
    h.geo.geoip = "https://geo.example/geoip.dat";
    h.backend.fail("ensure_geo_assets", "HTTP 404");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await finish(h.controller.startConnection(NODES.vmess));
    warn.mockRestore();
    const config = JSON.parse(payloadOf(h, "plugin:vpn|start_vpn").config as string);
    expect(config.geoDir).toBeUndefined();
    expect(h.app.state.get().status).toBe("connected");
  });

  it("the status is polled 700 ms apart, the check page six times 1200 ms apart", async () => {
    const h = await onPlatform("android");
    let running = 0;
    h.backend.answers.set("plugin:vpn|vpn_status", () => ({ running: ++running >= 3 }));
    h.reach.push(false, false, false, false, false, true);
    const run = h.controller.startConnection(NODES.hysteria2);
    await vi.advanceTimersByTimeAsync(2099);
    expect(count(h, "plugin:vpn|vpn_status")).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(count(h, "plugin:vpn|vpn_status")).toBe(3);
    await vi.advanceTimersByTimeAsync(5 * 1200 - 1);
    expect(h.app.state.get().status).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(h.reach).toEqual([]);
    expect(h.app.state.get().status).toBe("connected");
  });

  it.each([
    { name: "the first check answers", reach: [true], settledAtMs: 700, after: "connected" },
    { name: "six checks fail", reach: [false, false, false, false, false, false], settledAtMs: 700 + 5 * 1200, after: "error" },
  ])("the check page: $name, settled with no further pause", async ({ reach, settledAtMs, after }) => {
    const h = await onPlatform("android");
    h.reach.push(...reach);
    void h.controller.startConnection(NODES.hysteria2);
    await vi.advanceTimersByTimeAsync(settledAtMs - 1);
    expect(h.app.state.get().status).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(h.app.state.get().status).toBe(after);
  });

  it("the page becoming visible during a connect leaves it connecting", async () => {
    const h = await onPlatform("ios");
    h.controller.attach();
    h.backend.answers.set("plugin:vpn|vpn_status", () => ({ running: false }));
    void h.controller.startConnection(NODES.hysteria2);
    await vi.advanceTimersByTimeAsync(1400);
    h.page.fireVisible();
    await settle();
    expect(h.app.state.get().status).toBe("connecting");
  });

  it.each([
    { running: false, after: "disconnected" },
    { running: true, after: "connected" },
  ])("the page becomes visible with the tunnel running $running", async ({ running, after }) => {
    const h = await onPlatform("ios");
    h.controller.attach();
    await finish(h.controller.startConnection(NODES.hysteria2));
    h.backend.world.vpn = running;
    h.page.fireVisible();
    await settle();
    expect(h.app.state.get().status).toBe(after);
  });

  // Only an answer that reports no running tunnel ends the connection; a failed status call says nothing.
  it.each([
    { name: "an empty answer", answer: () => ({}), after: "disconnected" },
    { name: "running false", answer: () => ({ running: false }), after: "disconnected" },
    { name: "running true", answer: () => ({ running: true }), after: "connected" },
    {
      name: "a failed status call",
      answer: () => {
        throw "no plugin";
      },
      after: "connected",
    },
  ])("visible while connected, vpn_status answering $name", async ({ answer, after }) => {
    const h = await onPlatform("ios");
    h.controller.attach();
    await finish(h.controller.startConnection(NODES.hysteria2));
    expect(h.app.state.get().status).toBe("connected");
    h.backend.answers.set("plugin:vpn|vpn_status", answer);
    const before = h.backend.timeline.filter((e) => e === "done plugin:vpn|vpn_status").length;
    h.page.fireVisible();
    await settle();
    expect(h.backend.timeline.filter((e) => e === "done plugin:vpn|vpn_status").length).toBe(before + 1);
    expect(h.app.state.get().status).toBe(after);
  });

  it("disconnect calls stop_vpn in place of the four stops; its failure only goes to the console", async () => {
    const h = await onPlatform("android");
    await finish(h.controller.startConnection(NODES.hysteria2));
    h.backend.calls.length = 0;
    h.backend.fail("plugin:vpn|stop_vpn", "not running");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await h.controller.stopConnection();
    // The plugin reads its arguments under `payload`; without it the stop is refused.
    expect(h.backend.calls).toEqual([{ cmd: "plugin:vpn|stop_vpn", args: { payload: {} } }]);
    expect(warn).toHaveBeenCalledWith("stop vpn failed");
    expect(h.app.state.get().status).toBe("disconnected");
    warn.mockRestore();
  });

  it("a cancel while the on-demand rules are applied: the widget is not fed with the abandoned node", async () => {
    const h = await onPlatform("ios");
    const gate = h.backend.hold("plugin:vpn|apply_on_demand");
    const run = h.controller.startConnection(NODES.hysteria2);
    await until(gate.reached);
    const cancel = h.controller.cancelConnection();
    gate.release();
    await finish(Promise.all([run, cancel]).then(() => undefined));
    expect(h.backend.timeline.filter((e) => e.startsWith("widget"))).toEqual([]);
    expect(h.app.state.get().status).toBe("disconnected");
  });

  // The old flow is held at one step while the user connects again; its late failure must not
  // stop the newer tunnel (every stop_vpn is a clean-up that runs whatever the generation).
  const lateFailures: { step: string; hold(h: Harness): { reached: Promise<void>; release(): void } }[] = [
    {
      step: "the plugin refusing the start",
      hold: (h) => {
        let first = true;
        h.backend.answers.set("plugin:vpn|start_vpn", () => {
          if (!first) return null;
          first = false;
          throw "VPN permission denied";
        });
        return h.backend.hold("plugin:vpn|start_vpn");
      },
    },
    {
      step: "a status answer with an error",
      hold: (h) => {
        let first = true;
        h.backend.answers.set("plugin:vpn|vpn_status", () => {
          if (!first) return { running: h.backend.world.vpn };
          first = false;
          return { error: "VPN permission denied" };
        });
        return h.backend.hold("plugin:vpn|vpn_status");
      },
    },
    {
      step: "the last check of the server failing",
      hold: (h) => {
        let reached!: () => void;
        let release!: () => void;
        const at = new Promise<void>((r) => (reached = r));
        const held = new Promise<void>((r) => (release = r));
        let checks = 0;
        h.deps.reachable = async () => {
          checks += 1;
          if (checks < 6) return false;
          if (checks > 6) return true;
          reached();
          await held;
          return false;
        };
        return { reached: at, release };
      },
    },
  ];

  it.each(lateFailures)("a newer connect while the old flow waits for $step: the new tunnel stays up", async ({ hold }) => {
    const h = await onPlatform("android");
    const gate = hold(h);
    const old = h.controller.startConnection(NODES.hysteria2);
    await until(gate.reached);
    const newer = h.controller.startConnection(NODES.korvantide);
    await settle();
    gate.release();
    await finish(Promise.all([old, newer]).then(() => undefined));
    await settle();
    expect(h.app.state.get()).toMatchObject({ status: "connected", currentConnection: { node: NODES.korvantide } });
    expect(h.backend.world.vpn).toBe(true);
    expect(h.notices).toEqual([]);
  });

  it("cancel during the status poll: stop_vpn, and the flow ends silently", async () => {
    const h = await onPlatform("android");
    h.backend.answers.set("plugin:vpn|vpn_status", () => ({ running: false }));
    const run = h.controller.startConnection(NODES.vless as NodeRecord);
    await vi.advanceTimersByTimeAsync(1400);
    await h.controller.cancelConnection();
    await finish(run);
    expect(h.backend.names().at(-1)).toBe("plugin:vpn|stop_vpn");
    expect(count(h, "plugin:vpn|vpn_status")).toBe(2);
    expect(h.notices).toEqual([]);
    expect(h.app.state.get().status).toBe("disconnected");
  });
});
