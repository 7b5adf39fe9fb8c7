import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NodeRecord } from "../../../src/model/node";
import type { SubscriptionRecord } from "../../../src/model/subscription";
import { connect, FakeBackend, korvantideArgsOf, makeHarness, NODES, settle, subscription, useFakeClock, type Harness } from "./harness";

beforeEach(() => useFakeClock());
afterEach(() => vi.useRealTimers());

const PROCESS_AND_PROXY = /^(start_|stop_|set_system_proxy|clear_system_proxy)/;
const STOP_ALL = ["clear_system_proxy", "stop_tun", "stop_xray", "stop_korvantide"];

describe("startConnection, proxy mode: the call order", () => {
  const cases: { name: string; node: NodeRecord; allowLan: boolean; geo?: boolean; order: string[] }[] = [
    {
      name: "vless",
      node: NODES.vless,
      allowLan: false,
      order: ["stop_korvantide", "build_xray_config", "start_xray", "check_connection", "set_system_proxy"],
    },
    {
      name: "vless with the provider's geo files",
      node: NODES.vless,
      allowLan: true,
      geo: true,
      order: ["stop_korvantide", "ensure_geo_assets", "build_xray_config", "start_xray", "check_connection", "set_system_proxy"],
    },
    {
      name: "korvantide",
      node: NODES.korvantide,
      allowLan: false,
      order: ["start_korvantide", "start_singbox", "check_connection", "set_system_proxy"],
    },
    {
      name: "hysteria2",
      node: NODES.hysteria2,
      allowLan: false,
      order: ["stop_korvantide", "start_singbox", "check_connection", "set_system_proxy"],
    },
  ];
  const variants = cases.flatMap((c) => (c.geo ? [c] : [c, { ...c, allowLan: true }]));

  it.each(variants)("$name, allow_lan $allowLan", async ({ node, allowLan, geo, order }) => {
    const h = makeHarness({ settings: { allow_lan: String(allowLan) } });
    if (geo) h.geo.geosite = "https://geo.example/geosite.dat";
    const listen = allowLan ? "0.0.0.0" : "127.0.0.1";
    await h.controller.startConnection(node);

    expect(h.backend.names()).toEqual(order);
    const args = (cmd: string) => h.backend.calls.find((c) => c.cmd === cmd)?.args;
    expect(args("check_connection")).toEqual({ httpPort: "10809" });
    expect(args("set_system_proxy")).toEqual({ socksPort: "10808", httpPort: "10809" });
    const state = h.app.state.get();
    expect(state.status).toBe("connected");
    expect(state.currentConnection).toEqual({ node, listen, mode: "proxy" });
    expect(state.connectedSince).toBe(Date.parse("2026-01-02T03:04:05Z"));
    expect(h.backend.world).toMatchObject({ proxy: true, core: node.type === "vless" ? "xray" : "singbox" });

    if (node.type === "vless") {
      expect(args("build_xray_config")).toEqual({
        node,
        opts: h.deps.buildConnectOptions(),
        socksPort: 10808,
        httpPort: 10809,
        listenAddr: listen,
        apiPort: 10085,
        tunnel: false,
      });
      const xray = args("start_xray");
      expect(JSON.parse(xray?.configJson as string)).toEqual({ outbounds: [{ tag: "proxy", node: node.id }], listen });
      expect(xray?.assetDir).toBe(geo ? "/data/geo-cache/0123456789abcdef" : null);
      if (geo) expect(args("ensure_geo_assets")).toEqual({ geoipUrl: null, geositeUrl: "https://geo.example/geosite.dat" });
      expect(state.engineKind).toBe("xray");
    } else {
      expect(state.engineKind).toBe("singbox");
      const singbox = JSON.parse(args("start_singbox")?.configJson as string);
      if (node.type === "korvantide") {
        expect(args("start_korvantide")).toEqual(korvantideArgsOf(node, "127.0.0.1:10820"));
        expect(singbox).toEqual({ kind: "chain", upstreamPort: 10820, socksPort: 10808, httpPort: 10809, listen });
      } else {
        expect(singbox).toEqual({ kind: "hysteria", node: node.id, socksPort: 10808, httpPort: 10809, listen });
      }
    }
  });

  it("a connected node becomes the last node key, in state and in storage", async () => {
    const h = makeHarness();
    await h.controller.startConnection(NODES.korvantide);
    expect(h.app.state.get().lastNodeKey).toBe("k.example:8443");
    expect(h.storage.getItem("last_node_key")).toBe("k.example:8443");
  });

  it("connecting clears the shown toast and the kill-switch banner", async () => {
    const h = makeHarness();
    h.app.state.set((p) => ({ ...p, killSwitchBanner: true }));
    const gate = h.backend.hold("start_xray");
    const run = h.controller.startConnection(NODES.vless);
    await gate.reached;
    expect(h.app.state.get()).toMatchObject({ status: "connecting", killSwitchBanner: false });
    expect(h.hidden).toEqual([0]);
    gate.release();
    await run;
  });

  it("the core kind follows each connect: the statistics come back with a vless node", async () => {
    const h = makeHarness();
    const kinds: string[] = [];
    for (const node of [NODES.korvantide, NODES.vless, NODES.hysteria2, NODES.vless]) {
      await h.controller.startConnection(node);
      kinds.push(h.app.state.get().engineKind);
    }
    expect(kinds).toEqual(["singbox", "xray", "singbox", "xray"]);
  });

  it("without a node: the selected node, else the automatic choice", async () => {
    const h = makeHarness();
    h.app.state.set((p) => ({ ...p, selectedNodeId: NODES.hysteria2.id }));
    await h.controller.startConnection();
    expect(h.app.state.get().currentConnection?.node.id).toBe(NODES.hysteria2.id);

    const auto = makeHarness();
    await auto.controller.startConnection();
    expect(auto.app.state.get().currentConnection?.node.id).toBe(NODES.vless.id);
  });
});

describe("startConnection: failures", () => {
  const cases: {
    name: string;
    fail?: [string, string];
    node?: NodeRecord;
    geo?: boolean;
    language?: string;
    text: string;
    durationMs: number;
  }[] = [
    {
      name: "the tunnel check",
      fail: ["check_connection", "Tunnel check failed after retries: timeout"],
      text: "Не удалось установить соединение через сервер. Попробуйте другой сервер.",
      durationMs: 4500,
    },
    {
      name: "the tunnel check, in English",
      fail: ["check_connection", "Tunnel check failed after retries: timeout"],
      language: "en",
      text: "Failed to establish connection through the server. Try another server.",
      durationMs: 4500,
    },
    {
      name: "the geo files",
      fail: ["ensure_geo_assets", "no geo assets"],
      geo: true,
      text: "Не удалось загрузить геобазы провайдера. Подключение остановлено.",
      durationMs: 4000,
    },
    {
      name: "the configuration of an unknown node",
      fail: ["build_xray_config", "Config generation for unknown not yet implemented"],
      node: { ...NODES.vless, type: "unknown" },
      text: "Config generation for unknown not yet implemented",
      durationMs: 4000,
    },
    {
      name: "the Xray start",
      fail: ["start_xray", "Xray не принял конфигурацию: bad"],
      text: "Xray не принял конфигурацию: bad",
      durationMs: 4000,
    },
    {
      name: "the sing-box start",
      fail: ["start_singbox", "Не найден движок sing-box: missing"],
      node: NODES.hysteria2,
      text: "Не найден движок sing-box: missing",
      durationMs: 4000,
    },
    {
      name: "the korvantide start",
      fail: ["start_korvantide", "Не удалось запустить korvantide-client: denied"],
      node: NODES.korvantide,
      text: "Не удалось запустить korvantide-client: denied",
      durationMs: 4000,
    },
    {
      name: "the system proxy",
      fail: ["set_system_proxy", "networksetup -setwebproxy failed: denied"],
      text: "networksetup -setwebproxy failed: denied",
      durationMs: 4000,
    },
    {
      name: "a step that fails without a text",
      fail: ["start_xray", ""],
      text: "Ошибка при подключении",
      durationMs: 4000,
    },
  ];

  it.each(cases)("$name", async ({ fail, node, geo, language, text, durationMs }) => {
    const h = makeHarness({ settings: language ? { language } : {} });
    if (geo) h.geo.geoip = "https://geo.example/geoip.dat";
    if (fail) h.backend.fail(...fail);
    await h.controller.startConnection(node ?? NODES.vless);

    expect(h.notices).toEqual([{ text, kind: "error", durationMs }]);
    expect(h.app.state.get()).toMatchObject({ status: "error", connectedSince: null });
    expect(h.backend.names().slice(-4)).toEqual(STOP_ALL);
    expect(h.backend.world).toEqual({ core: null, korvantide: false, proxy: false, tun: false, vpn: false });
  });

  it("failures of the clean-up are ignored", async () => {
    const h = makeHarness();
    h.backend.fail("check_connection", "timeout");
    for (const cmd of STOP_ALL) h.backend.fail(cmd, "boom");
    await h.controller.startConnection(NODES.vless);
    expect(h.backend.names().slice(-4)).toEqual(STOP_ALL);
    expect(h.app.state.get().status).toBe("error");
    expect(h.notices.map((n) => n.durationMs)).toEqual([4500]);
  });

  it("no active subscription (the active one was deleted): connectFirst, nothing sent", async () => {
    const h = makeHarness();
    h.app.state.set((p) => ({ ...p, activeSubId: null }));
    await h.controller.startConnection();
    expect(h.notices).toEqual([{ text: "Сначала добавьте подписку", kind: "error", durationMs: undefined }]);
    expect(h.backend.calls).toEqual([]);
    expect(h.app.state.get().status).toBe("disconnected");
  });

  it("a cancel while a failed attempt cleans up: no error and no toast", async () => {
    const h = makeHarness();
    h.backend.fail("check_connection", "timeout");
    const gate = h.backend.hold("clear_system_proxy");
    const run = h.controller.startConnection(NODES.vless);
    await gate.reached;
    const cancel = h.controller.cancelConnection();
    gate.release();
    await Promise.all([run, cancel]);
    expect(h.app.state.get().status).toBe("disconnected");
    expect(h.notices).toEqual([]);
  });

  it.each([
    { reason: "start_xray: spawn failed", text: "start_xray: spawn failed" },
    { reason: new Error("config builder failed"), text: "config builder failed" },
    { reason: "", text: "Ошибка при подключении" },
    { reason: new Error(""), text: "Ошибка при подключении" },
    { reason: undefined, text: "Ошибка при подключении" },
  ])("a step failing with $reason shows $text", async ({ reason, text }) => {
    const h = makeHarness();
    h.deps.buildHysteriaProxyConfig = () => {
      throw reason;
    };
    await h.controller.startConnection(NODES.hysteria2);
    expect(h.notices).toEqual([{ text, kind: "error", durationMs: 4000 }]);
  });

  it("no node at all: connectFirst with the default duration, nothing sent", async () => {
    const h = makeHarness({ subscriptions: [subscription([])] });
    await h.controller.startConnection();
    expect(h.notices).toEqual([{ text: "Сначала добавьте подписку", kind: "error", durationMs: undefined }]);
    expect(h.backend.calls).toEqual([]);
    expect(h.app.state.get().status).toBe("disconnected");
  });
});

describe("startConnection: a stored node without its provider configuration", () => {
  const stale: NodeRecord = { ...NODES.vless, outbound: { protocol: "vless" } };
  const fresh: NodeRecord = { ...stale, providerConfig: { outbounds: [] } };

  it.each([
    { name: "the fetch fails", answer: () => Promise.reject("HTTP 500") },
    { name: "the node is gone", answer: async () => ({ nodes: [{ ...fresh, id: "9", name: "other" }] }) },
    { name: "the node still lacks it", answer: async () => ({ nodes: [stale] }) },
  ])("$name: the old-profile toast, nothing else changes", async ({ answer }) => {
    const h = makeHarness({ subscriptions: [subscription([stale])] });
    vi.mocked(h.deps.fetchSubscription).mockImplementation(answer);
    const before = h.app.state.get();
    await h.controller.startConnection();
    expect(h.notices).toEqual([
      { text: "Не удалось обновить старый профиль. Обновите подписку перед подключением.", kind: "error", durationMs: 5000 },
    ]);
    expect(h.app.state.get()).toBe(before);
    expect(h.backend.calls).toEqual([]);
  });

  it("a node with both its outbound and its full configuration connects without a fetch", async () => {
    const h = makeHarness({ subscriptions: [subscription([fresh])] });
    await h.controller.startConnection();
    expect(h.deps.fetchSubscription).not.toHaveBeenCalled();
    expect(h.app.state.get().status).toBe("connected");
  });

  it.each([
    { name: "renamed at the same position: found by its id", found: { ...fresh, name: "Renamed", address: "w.example" }, connects: true },
    { name: "the same name at another address and position: not the same node", found: { ...fresh, id: "5", address: "w.example" }, connects: false },
  ])("$name", async ({ found, connects }) => {
    const h = makeHarness({ subscriptions: [subscription([stale])] });
    vi.mocked(h.deps.fetchSubscription).mockResolvedValue({ nodes: [found] });
    await h.controller.startConnection();
    expect(h.app.state.get().status).toBe(connects ? "connected" : "disconnected");
    if (connects) expect(h.backend.calls.find((c) => c.cmd === "build_xray_config")?.args.node).toEqual(found);
    else expect(h.lastNotice()?.durationMs).toBe(5000);
  });

  it("found again by name and address: merged into the subscription and connected", async () => {
    const other = subscription([NODES.vless], { id: "s2", url: "https://sub.example/s2", profileTitle: "Other" });
    const h = makeHarness({ subscriptions: [subscription([stale]), other], settings: { send_hwid: "false" } });
    const renumbered = { ...fresh, id: "7" };
    vi.mocked(h.deps.fetchSubscription).mockResolvedValue({ nodes: [renumbered], profileTitle: "New" });
    await h.controller.startConnection();
    expect(h.deps.fetchSubscription).toHaveBeenCalledWith("https://sub.example/s1", false, "");
    expect(h.app.state.get().subscriptions[0]).toMatchObject({ id: "s1", profileTitle: "New", nodes: [renumbered] });
    expect(h.app.state.get().subscriptions[1]).toEqual(other);
    expect(h.backend.calls.find((c) => c.cmd === "build_xray_config")?.args.node).toEqual(renumbered);
    expect(h.app.state.get().status).toBe("connected");
  });
});

describe("a request made while a stored node's profile is fetched again", () => {
  const stale: NodeRecord = { ...NODES.vless, outbound: { protocol: "vless" } };
  const fresh: NodeRecord = { ...stale, providerConfig: { outbounds: [] } };
  const requests = [
    { request: "a disconnect", act: (h: Harness) => h.controller.stopConnection(), status: "disconnected", nodeId: null },
    { request: "a connect to another node", act: (h: Harness) => h.controller.startConnection(NODES.hysteria2), status: "connected", nodeId: "2" },
    { request: "choosing another node", act: (h: Harness) => h.controller.selectNode(NODES.hysteria2), status: "connected", nodeId: "2" },
  ] as const;
  const answers = [
    { answer: "finds the node", settle: (ok: (v: unknown) => void) => ok({ nodes: [fresh, NODES.hysteria2] }) },
    { answer: "fails", settle: (_ok: unknown, fail: (e: unknown) => void) => fail("HTTP 500") },
  ];
  const table = requests.flatMap((r) => answers.map((a) => ({ ...r, ...a })));

  it.each(table)("$request wins; the fetch then $answer", async ({ act, status, nodeId, settle: answer }) => {
    const h = makeHarness({ subscriptions: [subscription([stale, NODES.hysteria2])] });
    await connect(h, NODES.hysteria2);
    let release!: () => void;
    vi.mocked(h.deps.fetchSubscription).mockImplementation(
      () => new Promise((ok, fail) => (release = () => answer(ok as (v: unknown) => void, fail))),
    );
    const first = h.controller.startConnection(stale);
    await settle();
    expect(h.deps.fetchSubscription).toHaveBeenCalledTimes(1);
    const second = act(h);
    await settle();
    release();
    await Promise.all([first, second]);
    await settle();
    const state = h.app.state.get();
    expect(state.status).toBe(status);
    if (nodeId !== null) expect(state.currentConnection?.node.id).toBe(nodeId);
    expect(h.backend.world.core !== null).toBe(status === "connected");
    expect(h.backend.names()).not.toContain("build_xray_config");
    expect(h.notices).toEqual([]);
  });
  it.each(["first", "last"])("a newer connect that fetches its profile too wins, its fetch answered %s", async (order) => {
    const staleB: NodeRecord = { ...NODES.vmess, outbound: { protocol: "vmess" } };
    const freshB: NodeRecord = { ...staleB, providerConfig: { outbounds: [] } };
    const h = makeHarness({ subscriptions: [subscription([stale, staleB])] });
    const releases: (() => void)[] = [];
    vi.mocked(h.deps.fetchSubscription).mockImplementation(
      () => new Promise((ok) => releases.push(() => ok({ nodes: [fresh, freshB] }))),
    );
    const first = h.controller.startConnection(stale);
    const second = h.controller.startConnection(staleB);
    await settle();
    expect(releases).toHaveLength(2);
    if (order === "first") releases.reverse();
    releases[0]();
    await settle();
    releases[1]();
    await Promise.all([first, second]);
    await settle();
    expect(h.app.state.get()).toMatchObject({ status: "connected", currentConnection: { node: { id: "3" } } });
    expect(h.backend.calls.filter((c) => c.cmd === "build_xray_config").map((c) => (c.args.node as NodeRecord).id)).toEqual(["3"]);
    expect(h.notices).toEqual([]);
  });
});

describe("supersession", () => {
  // Every awaited step of each proxy flow; the user acts while that step is in flight.
  const points: { node: NodeRecord; geo?: boolean; cmd: string }[] = [
    ...["stop_korvantide", "ensure_geo_assets", "build_xray_config", "start_xray", "check_connection", "set_system_proxy"].map(
      (cmd) => ({ node: NODES.vless, geo: true, cmd }),
    ),
    ...["start_korvantide", "start_singbox", "check_connection", "set_system_proxy"].map((cmd) => ({ node: NODES.korvantide, cmd })),
    ...["stop_korvantide", "start_singbox", "set_system_proxy"].map((cmd) => ({ node: NODES.hysteria2, cmd })),
  ];
  const actions = ["cancelConnection", "stopConnection"] as const;
  const table = points.flatMap((p) => actions.map((action) => ({ ...p, action, type: p.node.type })));

  it.each(table)("$action during $cmd ($type): nothing starts after the last stop", async ({ node, geo, cmd, action }) => {
    const h = makeHarness();
    if (geo) h.geo.geoip = "https://geo.example/geoip.dat";
    const gate = h.backend.hold(cmd);
    const flow = h.controller.startConnection(node);
    await gate.reached;
    const stopping = h.controller[action]();
    if (action === "cancelConnection") expect(h.app.state.get().status).toBe("disconnected");
    await settle(); // whatever the clean-up can send before the step answers, it sends
    gate.release();
    await Promise.all([flow, stopping]);
    await settle();

    const sent = h.backend.timeline.filter((e) => e.startsWith("call ")).map((e) => e.slice(5));
    const lastStop = sent.lastIndexOf("stop_korvantide");
    expect(sent.slice(lastStop - 3, lastStop + 1)).toEqual(STOP_ALL);
    expect(sent.slice(lastStop + 1).filter((c) => PROCESS_AND_PROXY.test(c))).toEqual([]);
    // A superseded flow checks no tunnel either.
    expect(sent.slice(sent.indexOf(cmd) + 1)).not.toContain("check_connection");
    expect(h.backend.world).toEqual({ core: null, korvantide: false, proxy: false, tun: false, vpn: false });
    expect(h.app.state.get()).toMatchObject({ status: "disconnected", connectedSince: null });
    expect(h.notices).toEqual([]);
  });

  it("a second connect while the first waits for its check: only the second sets the status", async () => {
    const h = makeHarness();
    const gate = h.backend.hold("check_connection");
    const first = h.controller.startConnection(NODES.vless);
    await gate.reached;
    h.backend.fail("check_connection", "late failure of the first");
    const second = h.controller.startConnection(NODES.hysteria2);
    gate.release();
    await first;
    expect(h.app.state.get().status).toBe("connecting");
    h.backend.failures.clear();
    await second;
    expect(h.app.state.get()).toMatchObject({ status: "connected", currentConnection: { node: NODES.hysteria2 } });
    expect(h.notices).toEqual([]);
  });

  it("a stop queued behind a start in flight runs after it", async () => {
    const h = makeHarness();
    const gate = h.backend.hold("start_xray");
    const flow = h.controller.startConnection(NODES.vless);
    await gate.reached;
    const cancel = h.controller.cancelConnection();
    await settle();
    expect(h.backend.names()).not.toContain("clear_system_proxy");
    gate.release();
    await Promise.all([flow, cancel]);
    expect(h.backend.timeline.indexOf("done start_xray")).toBeLessThan(h.backend.timeline.indexOf("call stop_xray"));
  });
});

describe("stop, cancel and toggle", () => {
  it("stopConnection changes the status after the clean-up, cancelConnection before it", async () => {
    const seen: Record<string, string[]> = {};
    for (const action of ["stopConnection", "cancelConnection"] as const) {
      const h = makeHarness();
      await h.controller.startConnection(NODES.vless);
      h.app.state.set((p) => ({ ...p, killSwitchBanner: true }));
      const gate = h.backend.hold("stop_xray");
      const run = h.controller[action]();
      await gate.reached;
      seen[action] = [h.app.state.get().status];
      expect(h.app.state.get().killSwitchBanner).toBe(false);
      gate.release();
      await run;
      seen[action].push(h.app.state.get().status);
      expect(h.app.state.get().connectedSince).toBeNull();
      expect(h.backend.world.proxy).toBe(false);
    }
    expect(seen).toEqual({ stopConnection: ["connected", "disconnected"], cancelConnection: ["disconnected", "disconnected"] });
  });

  it.each([
    { status: "connecting", calls: STOP_ALL, after: "disconnected" },
    { status: "connected", calls: STOP_ALL, after: "disconnected" },
    { status: "error", calls: STOP_ALL, after: "disconnected" },
    { status: "disconnected", calls: ["stop_korvantide", "build_xray_config", "start_xray", "check_connection", "set_system_proxy"], after: "connected" },
  ] as const)("toggle while $status", async ({ status, calls, after }) => {
    const h = makeHarness();
    h.app.state.set((p) => ({ ...p, status }));
    await h.controller.toggleConnection();
    expect(h.backend.names()).toEqual(calls);
    expect(h.app.state.get().status).toBe(after);
  });

  it("toggle with no subscription shows connectFirst and changes nothing", async () => {
    const h = makeHarness({ subscriptions: [], settings: { language: "en" } });
    await h.controller.toggleConnection();
    expect(h.notices).toEqual([{ text: "Add a subscription first", kind: "error", durationMs: undefined }]);
    expect(h.backend.calls).toEqual([]);
  });

  it("toggle after the last subscription was deleted while connected: connectFirst, the connection stays", async () => {
    const h = makeHarness();
    await h.controller.startConnection(NODES.vless);
    h.app.state.set((p) => ({ ...p, subscriptions: [], activeSubId: null }));
    h.backend.calls.length = 0;
    await h.controller.toggleConnection();
    expect(h.notices).toEqual([{ text: "Сначала добавьте подписку", kind: "error", durationMs: undefined }]);
    expect(h.backend.calls).toEqual([]);
    expect(h.app.state.get().status).toBe("connected");
  });

  it("the tray's toggle event reaches the current toggle, and no longer after detach", async () => {
    const h = makeHarness();
    const detach = h.controller.attach();
    await settle();
    h.backend.emit("tray://toggle");
    await settle();
    expect(h.app.state.get().status).toBe("connected");
    h.backend.emit("tray://toggle");
    await settle();
    expect(h.app.state.get().status).toBe("disconnected");
    detach();
    h.backend.emit("tray://toggle");
    await settle();
    expect(h.app.state.get().status).toBe("disconnected");
  });

  it("a detach before the listeners are registered removes each one as it arrives", async () => {
    const h = makeHarness();
    h.controller.attach()(); // mounted and unmounted at once, as a remount does
    await settle();
    h.backend.emit("tray://toggle");
    await settle();
    expect(h.backend.calls).toEqual([]);
    expect(h.app.state.get().status).toBe("disconnected");
  });
});

it("status observers see every change once, in order", async () => {
  const h = makeHarness();
  const seen: string[] = [];
  const unsubscribe = h.controller.subscribeStatus((status, previous) => seen.push(`${previous}>${status}`));
  h.backend.fail("check_connection", "down");
  await h.controller.startConnection(NODES.vless);
  h.app.state.set((p) => ({ ...p, selectedNodeId: "1" })); // not a status change
  await h.controller.toggleConnection();
  unsubscribe();
  await h.controller.toggleConnection();
  expect(seen).toEqual(["disconnected>connecting", "connecting>error", "error>disconnected"]);
});

describe("selectNode", () => {
  it("while connected reconnects to the chosen node and measures it", async () => {
    const h = makeHarness();
    await h.controller.startConnection(NODES.vless);
    await h.controller.selectNode(NODES.korvantide);
    const s = h.app.state.get();
    expect(s).toMatchObject({ selectedNodeId: NODES.korvantide.id, status: "connected", engineKind: "singbox" });
    expect(s.currentConnection?.node).toEqual(NODES.korvantide);
    expect(h.backend.world).toMatchObject({ core: "singbox", korvantide: true, proxy: true });
    expect(h.deps.pingOneNode).toHaveBeenCalledWith(NODES.korvantide.id);
  });

  it("the automatic choice while connected reconnects to it, not to the node selected before", async () => {
    const h = makeHarness();
    h.app.state.set((p) => ({ ...p, selectedNodeId: NODES.hysteria2.id }));
    await h.controller.startConnection();
    await h.controller.selectNode(null);
    expect(h.app.state.get()).toMatchObject({ selectedNodeId: null, currentConnection: { node: NODES.vless } });
  });

  it("while disconnected only selects", async () => {
    const h = makeHarness();
    await h.controller.selectNode(NODES.hysteria2);
    expect(h.app.state.get()).toMatchObject({ selectedNodeId: NODES.hysteria2.id, status: "disconnected" });
    expect(h.backend.calls).toEqual([]);
  });

  it.each([
    { choice: NODES.korvantide, name: "a node", lands: NODES.korvantide },
    { choice: null, name: "the automatic choice", lands: NODES.vless },
  ])("$name chosen while connecting restarts with it; the first attempt ends silently", async ({ choice, lands }) => {
    const h = makeHarness();
    const gate = h.backend.hold("check_connection");
    const first = h.controller.startConnection(NODES.hysteria2);
    await gate.reached;
    const second = h.controller.selectNode(choice);
    gate.release();
    await Promise.all([first, second]);
    expect(h.app.state.get()).toMatchObject({ status: "connected", currentConnection: { node: lands } });
    expect(h.backend.names().filter((c) => c === "set_system_proxy")).toHaveLength(1);
    expect(h.notices).toEqual([]);
  });
});

describe("start-up actions and the first-node rule", () => {
  it("refresh first and waited for, then the latency pass, then the connect; once per run", async () => {
    const h = makeHarness({ settings: { update_on_open: "true", ping_on_launch: "true", connect_on_launch: "true" } });
    const order: string[] = [];
    let finishRefresh!: () => void;
    vi.mocked(h.deps.refreshSubscription).mockImplementation(
      () => new Promise<void>((r) => (finishRefresh = () => (order.push("refreshed"), r()))),
    );
    vi.mocked(h.deps.pingAllNodes).mockImplementation(async () => void order.push("ping"));
    const detach = h.controller.attach();
    await settle();
    expect(h.backend.calls).toEqual([]);
    finishRefresh();
    await settle();
    expect(order).toEqual(["refreshed", "ping"]);
    expect(h.app.state.get().status).toBe("connected");
    h.app.state.set((p) => ({ ...p, subscriptions: [...p.subscriptions] }));
    await settle();
    expect(h.deps.refreshSubscription).toHaveBeenCalledTimes(1);
    detach();
  });

  it.each<{ name: string; settings: Record<string, string>; status: "disconnected" | "connected"; refreshed: number; pinged: number; connects: boolean }>([
    { name: "all off", settings: {}, status: "disconnected", refreshed: 0, pinged: 0, connects: false },
    { name: "all on, a connection already running", settings: { update_on_open: "true", ping_on_launch: "true", connect_on_launch: "true" }, status: "connected", refreshed: 1, pinged: 1, connects: false },
    { name: "only connect_on_launch", settings: { connect_on_launch: "true" }, status: "disconnected", refreshed: 0, pinged: 0, connects: true },
  ])("start-up with $name", async ({ settings, status, refreshed, pinged, connects }) => {
    const h = makeHarness({ settings });
    h.app.state.set((p) => ({ ...p, status }));
    await h.controller.runStartupActions();
    expect(h.deps.refreshSubscription).toHaveBeenCalledTimes(refreshed);
    expect(h.deps.pingAllNodes).toHaveBeenCalledTimes(pinged);
    expect(h.backend.names().includes("start_xray")).toBe(connects);
  });

  it("several changes before the first start-up run still run it once", async () => {
    const h = makeHarness({ settings: { update_on_open: "true" } });
    const detach = h.controller.attach();
    h.app.state.set((p) => ({ ...p, busy: true }));
    h.app.state.set((p) => ({ ...p, busy: false }));
    await settle();
    expect(h.deps.refreshSubscription).toHaveBeenCalledTimes(1);
    detach();
  });

  it("waits for the first subscription when the list starts empty", async () => {
    const h = makeHarness({ subscriptions: [], settings: { connect_on_launch: "true" } });
    const detach = h.controller.attach();
    await settle();
    expect(h.backend.calls).toEqual([]);
    h.app.state.set((p) => ({ ...p, subscriptions: [subscription([NODES.hysteria2])], activeSubId: "s1" }));
    await settle();
    expect(h.app.state.get()).toMatchObject({ status: "connected", currentConnection: { node: NODES.hysteria2 } });
    detach();
  });

  it.each([
    { autoServer: false, selected: null, expected: NODES.vless.id },
    { autoServer: false, selected: NODES.korvantide.id, expected: NODES.korvantide.id },
    { autoServer: true, selected: null, expected: null },
    { autoServer: false, selected: null, expected: null, nodes: [] },
  ])("autoServer $autoServer, selected $selected", async ({ autoServer, selected, expected, nodes }) => {
    const h = makeHarness({ subscriptions: [subscription(nodes ?? Object.values(NODES), { autoServer })] });
    h.app.state.set((p) => ({ ...p, selectedNodeId: selected }));
    const detach = h.controller.attach();
    expect(h.app.state.get().selectedNodeId).toBe(expected);
    detach();
  });

  // Stored texts never stop the start: a record without a usable node list has no first node.
  it.each([
    { name: "no node list", stored: { id: "s1", url: "https://sub.example/s1", addedAt: 1, autoServer: false } },
    { name: "a node list that is no list", stored: { id: "s1", url: "https://sub.example/s1", addedAt: 1, autoServer: false, nodes: { 0: NODES.vless } } },
  ])("autoServer false with $name: nothing selected, the toggle still answers", async ({ stored }) => {
    const h = makeHarness({ subscriptions: [stored as unknown as SubscriptionRecord] });
    const detach = h.controller.attach();
    expect(h.app.state.get().selectedNodeId).toBeNull();
    h.app.state.set((p) => ({ ...p, busy: true }));
    await h.controller.toggleConnection();
    expect(h.notices.map((n) => n.text)).toEqual(["Сначала добавьте подписку"]);
    expect(h.app.state.get().status).toBe("disconnected");
    detach();
  });
});

it("the fake back end's own model: a stop that overtakes a start leaves the core running", async () => {
  // Guards the harness: without the ordering of the queue, the supersession table would catch it.
  const backend = new FakeBackend();
  const gate = backend.hold("start_xray");
  const start = backend.invoke("start_xray");
  await gate.reached;
  await backend.invoke("stop_xray");
  gate.release();
  await start;
  expect(backend.world.core).toBe("xray");
});
