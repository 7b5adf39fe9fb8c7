// A scripted back end that models what the commands do to the machine, and a controller wired to
// it with fake builders. A start takes effect when it answers, a stop when it is called, as in the
// real back end: so a stop that overtakes the start it must undo leaves the core running.

import { vi } from "vitest";
import { createController, type Controller } from "../../../src/connection/controller";
import type { ControllerDeps, KorvantideArgs } from "../../../src/connection/deps";
import type { JsonObject, NodeRecord } from "../../../src/model/node";
import type { SubscriptionRecord } from "../../../src/model/subscription";
import { createAppModel, type AppModel } from "../../../src/state/app";
import { MemoryStorage } from "../memory-storage";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

interface Gate {
  reached: Promise<void>;
  release(): void;
}

export interface World {
  core: string | null;
  korvantide: boolean;
  proxy: boolean;
  tun: boolean;
  vpn: boolean;
}

export class FakeBackend {
  readonly calls: Call[] = [];
  /** Every call and answer in order: "call start_xray", "done start_xray". */
  readonly timeline: string[] = [];
  readonly world: World = { core: null, korvantide: false, proxy: false, tun: false, vpn: false };
  readonly failures = new Map<string, string>();
  readonly answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  private readonly gates = new Map<string, { reached: () => void; wait: Promise<void> }>();
  private readonly listeners = new Map<string, Set<() => void>>();

  /** The next call of `cmd` waits until released. */
  hold(cmd: string): Gate {
    let reached!: () => void;
    let release!: () => void;
    const reachedP = new Promise<void>((r) => (reached = r));
    const wait = new Promise<void>((r) => (release = r));
    this.gates.set(cmd, { reached, wait });
    return { reached: reachedP, release };
  }

  fail(cmd: string, text: string): void {
    this.failures.set(cmd, text);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  emit(event: string): void {
    for (const handler of this.listeners.get(event) ?? []) handler();
  }

  listen = async (event: string, handler: () => void) => {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return () => set.delete(handler);
  };

  invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ cmd, args });
    this.timeline.push(`call ${cmd}`);
    this.onCall(cmd);
    const gate = this.gates.get(cmd);
    if (gate) {
      this.gates.delete(cmd);
      gate.reached();
      await gate.wait;
    }
    this.timeline.push(`done ${cmd}`);
    const failure = this.failures.get(cmd);
    if (failure !== undefined) throw failure;
    this.onAnswer(cmd);
    const answer = this.answers.get(cmd);
    if (answer) return answer(args);
    return this.defaultAnswer(cmd, args);
  };

  private onCall(cmd: string): void {
    if (cmd === "stop_xray") this.world.core = null;
    if (cmd === "stop_korvantide") this.world.korvantide = false;
    if (cmd === "clear_system_proxy") this.world.proxy = false;
    if (cmd === "stop_tun") this.world.tun = false;
    if (cmd === "plugin:vpn|stop_vpn") this.world.vpn = false;
  }

  private onAnswer(cmd: string): void {
    if (cmd === "start_xray") this.world.core = "xray";
    if (cmd === "start_singbox") this.world.core = "singbox";
    if (cmd === "start_korvantide") this.world.korvantide = true;
    if (cmd === "set_system_proxy") this.world.proxy = true;
    if (cmd === "start_tun") this.world.tun = true;
    if (cmd === "plugin:vpn|start_vpn") this.world.vpn = true;
  }

  private defaultAnswer(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case "build_xray_config":
        return { outbounds: [{ tag: "proxy", node: (args.node as NodeRecord).id }], listen: args.listenAddr };
      case "ensure_geo_assets":
        return "/data/geo-cache/0123456789abcdef";
      case "tun_status":
        return this.world.tun;
      case "resolve_host":
        return "203.0.113.7";
      case "list_installed_apps":
        return [];
      case "plugin:vpn|vpn_status":
        return { running: this.world.vpn };
      default:
        return null;
    }
  }
}

export const NODES: Record<string, NodeRecord> = {
  vless: { id: "0", name: "Vless node", address: "v.example", port: 443, type: "vless", rawLink: "vless://u@v.example:443" },
  korvantide: {
    id: "1",
    name: "Korvantide node",
    address: "k.example",
    port: 8443,
    type: "korvantide",
    rawLink: "korvantide://t@k.example:8443",
    korvan: { token: "tok", sni: "k.example", cc: "brutal", maxStreams: 64, brutalBps: 1000000 },
  },
  hysteria2: { id: "2", name: "Hy2 node", address: "h.example", port: 8444, type: "hysteria2", rawLink: "hy2://p@h.example:8444" },
  vmess: { id: "3", name: "Vmess node", address: "m.example", port: 443, type: "vmess", rawLink: "vmess://e30=" },
};

export function subscription(nodes: NodeRecord[], extra: Partial<SubscriptionRecord> = {}): SubscriptionRecord {
  return { id: "s1", url: "https://sub.example/s1", addedAt: 1, nodes, ...extra };
}

export interface Notice {
  text: string;
  kind: string;
  durationMs: number | undefined;
}

export interface Harness {
  backend: FakeBackend;
  app: AppModel;
  storage: MemoryStorage;
  controller: Controller;
  deps: ControllerDeps;
  notices: Notice[];
  hidden: number[];
  page: { online: boolean; fireOnline(): void; fireVisible(): void };
  geo: { geoip?: string; geosite?: string };
  reach: boolean[];
  lastNotice(): Notice | undefined;
}

export function korvantideArgsOf(node: NodeRecord, listen: string): KorvantideArgs {
  const k = node.korvan;
  return {
    server: `${node.address}:${node.port}`,
    token: k?.token ?? "",
    serverName: k?.sni || (node.address ?? ""),
    cc: k?.cc === "cubic" ? "cubic" : "brutal",
    maxStreams: k?.maxStreams && k.maxStreams > 0 ? k.maxStreams : 256,
    brutalBps: k?.brutalBps ?? null,
    listen,
  };
}

export function makeHarness(options: {
  settings?: Record<string, string>;
  subscriptions?: SubscriptionRecord[];
  platform?: string;
  backend?: FakeBackend;
} = {}): Harness {
  const backend = options.backend ?? new FakeBackend();
  const subs = options.subscriptions ?? [subscription(Object.values(NODES))];
  const storage = new MemoryStorage({
    subscriptions: JSON.stringify(subs),
    active_sub_id: subs[0]?.id ?? "",
    ...options.settings,
  });
  const app = createAppModel(storage, 1240);
  app.settings.completeRead();
  app.state.set((prev) => ({ ...prev, platform: options.platform ?? "linux" }));
  const notices: Notice[] = [];
  const hidden: number[] = [];
  const onlineHandlers = new Set<() => void>();
  const visibleHandlers = new Set<() => void>();
  const page = {
    online: true,
    fireOnline: () => [...onlineHandlers].forEach((h) => h()),
    fireVisible: () => [...visibleHandlers].forEach((h) => h()),
  };
  const geo: { geoip?: string; geosite?: string } = {};
  const reach: boolean[] = [];
  const doc = (kind: string, extra: JsonObject) => ({ kind, ...extra });
  const deps: ControllerDeps = {
    app,
    invoke: backend.invoke,
    listen: backend.listen,
    clock: { now: () => Date.now(), sleep: (ms) => new Promise((r) => setTimeout(r, ms)) },
    notices: {
      show: (text, kind, durationMs) => notices.push({ text, kind, durationMs }),
      hide: () => hidden.push(notices.length),
    },
    buildConnectOptions: () => ({ ipPref: "auto", mux: false, routing: { globalProxy: true } }),
    providerGeoUrls: () => ({ ...geo }),
    buildHysteriaProxyConfig: (node, socksPort, httpPort, listen) =>
      doc("hysteria", { node: node.id, socksPort, httpPort, listen }),
    buildKorvantideChainConfig: (upstreamPort, socksPort, httpPort, listen) =>
      doc("chain", { upstreamPort, socksPort, httpPort, listen }),
    korvantideArgs: korvantideArgsOf,
    // The real document's skeleton: DNS to the Xray core's inbound, the Xray processes direct.
    buildDesktopTunConfig: (request) => ({
      kind: "tun",
      request: { ...request },
      dns: {
        servers: [
          { type: "udp", tag: "remote", server: "127.0.0.1", server_port: 10856 },
          { type: "local", tag: "local" },
        ],
        final: "remote",
      },
      route: { rules: [{ process_name: ["xray"], outbound: "direct" }, { action: "sniff" }], final: "proxy" },
    }),
    fetchSubscription: vi.fn(async () => ({})),
    refreshSubscription: vi.fn(async () => undefined),
    pickBestNode: (nodes) => nodes.find((n) => n.type !== "hysteria2") ?? nodes[0],
    pingAllNodes: vi.fn(async () => undefined),
    pingOneNode: vi.fn(async () => undefined),
    updateWidgetNodes: (node) => backend.timeline.push(`widget ${node?.id ?? ""}`),
    page: {
      online: () => page.online,
      onOnline: (h) => {
        onlineHandlers.add(h);
        return () => onlineHandlers.delete(h);
      },
      onVisible: (h) => {
        visibleHandlers.add(h);
        return () => visibleHandlers.delete(h);
      },
    },
    reachable: async () => reach.shift() ?? true,
    needsXrayCore: (node) => node.type === "vmess",
    buildMobileXrayConfig: (node, socksPort, httpPort, listen, apiPort, opts) =>
      doc("mobile-xray", { node: node.id, socksPort, httpPort, listen, apiPort, opts }),
    buildMobileTunConfig: (request) => doc("mobile-tun", { node: request.node.id, upstream: request.socksUpstreamPort ?? null, serverIp: request.serverIp ?? null }),
  };
  const controller = createController(deps);
  return {
    backend,
    app,
    storage,
    controller,
    deps,
    notices,
    hidden,
    page,
    geo,
    reach,
    lastNotice: () => notices.at(-1),
  };
}

/** Lets every pending answer and continuation run (timers stay where they are). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) await new Promise((r) => setImmediate(r));
}

export function useFakeClock(): void {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(new Date("2026-01-02T03:04:05Z"));
}

/** Connects the harness to `node` through the proxy flow and checks it got there. */
export async function connect(h: Harness, node: NodeRecord): Promise<void> {
  await h.controller.startConnection(node);
  if (h.app.state.get().status !== "connected") throw new Error(`not connected: ${JSON.stringify(h.notices)}`);
}
