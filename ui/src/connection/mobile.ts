// Android and iOS: one configuration text for the `vpn` plugin, which runs the tunnel itself.

import type { NodeRecord } from "../model/node";
import { activeSubscription } from "../state/app";
import { failureText, KORVANTIDE_PORT, LOOPBACK, type FlowContext } from "./flow";
import { NOTICES } from "./texts";

export const STATUS_POLL_MS = 700;
export const STATUS_POLL_TRIES = 40;
export const REACH_TRIES = 6;
export const REACH_TIMEOUT_MS = 3000;
export const REACH_PAUSE_MS = 1200;
const XRAY_SOCKS_PORT = 10853;
const XRAY_HTTP_PORT = 10854;

export function isMobilePlatform(platform: string): boolean {
  return platform === "android" || platform === "ios";
}

interface VpnStatus {
  running?: boolean;
  error?: string;
}

export async function vpnStatus(ctx: FlowContext): Promise<VpnStatus> {
  const answer = await ctx.deps.invoke("plugin:vpn|vpn_status", { payload: {} });
  return typeof answer === "object" && answer !== null ? (answer as VpnStatus) : {};
}

/** `stop_vpn` in place of stopAll; a failure is only written to the console when `report`. */
export async function stopMobile(ctx: FlowContext, report: boolean): Promise<void> {
  try {
    await ctx.queue.run("plugin:vpn|stop_vpn", { payload: {} });
  } catch {
    if (report) console.warn("stop vpn failed");
  }
}

/** host:port as the korvantide client reads a server, an IPv6 address in square brackets. */
function hostPort(host: string, port: number | null | undefined): string {
  const bracketed = host.includes(":") && !host.startsWith("[") ? `[${host}]` : host;
  return `${bracketed}:${port ?? ""}`;
}

async function buildConfig(ctx: FlowContext, node: NodeRecord, serverIp: string | undefined): Promise<string> {
  const { deps } = ctx;
  const s = deps.app.settings.get();
  const platform = deps.app.state.get().platform;
  const tun = (socksUpstreamPort?: number) =>
    JSON.stringify(
      deps.buildMobileTunConfig({
        node,
        serverIp,
        appPackages: s.tun_apps,
        onlySelected: s.tun_only_selected,
        socksUpstreamPort,
        allowLan: s.allow_lan,
        mux: s.mux,
      }),
    );
  if (node.type === "korvantide") {
    const args = deps.korvantideArgs(node, `${LOOPBACK}:${KORVANTIDE_PORT}`);
    const server = serverIp !== undefined ? hostPort(serverIp, node.port) : args.server;
    return JSON.stringify({
      engine: "korvantide",
      korvantide: JSON.stringify({ ...args, server }),
      singbox: tun(KORVANTIDE_PORT),
    });
  }
  if (!deps.needsXrayCore(node)) return tun();
  const options = { ...deps.buildConnectOptions(), ...(serverIp !== undefined ? { serverIp } : {}) };
  const doc: Record<string, unknown> = {
    engine: "xray",
    xray: JSON.stringify(deps.buildMobileXrayConfig(node, XRAY_SOCKS_PORT, XRAY_HTTP_PORT, LOOPBACK, 0, options)),
    singbox: tun(XRAY_SOCKS_PORT),
  };
  const geo = deps.providerGeoUrls();
  if (platform === "android") {
    try {
      doc.geoDir = await deps.invoke("ensure_geo_assets", { geoipUrl: geo.geoip ?? null, geositeUrl: geo.geosite ?? null });
    } catch (reason) {
      console.warn("geo assets failed", reason);
    }
  } else {
    doc.geo = { geoip: geo.geoip ?? "", geosite: geo.geosite ?? "" };
  }
  return JSON.stringify(doc);
}

export async function mobileFlow(ctx: FlowContext, g: number, node: NodeRecord): Promise<void> {
  const { deps } = ctx;
  try {
    let serverIp: string | undefined;
    try {
      const answer = await deps.invoke("resolve_host", { host: node.address ?? "" });
      if (typeof answer === "string") serverIp = answer;
    } catch {
      // the tunnel starts without the resolved address
    }
    if (!ctx.isCurrent(g)) return;
    const config = await buildConfig(ctx, node, serverIp);
    if (!ctx.isCurrent(g)) return;
    const s = deps.app.settings.get();
    const state = deps.app.state.get();
    const sub = activeSubscription(state);
    const request = {
      config,
      serverName: node.name,
      providerName: sub?.customTitle || sub?.profileTitle || "",
      killSwitch: s.kill_switch,
      autoReconnect: s.auto_reconnect,
    };
    await ctx.queue.run("plugin:vpn|start_vpn", { payload: request }, g);

    let running = false;
    for (let i = 0; i < STATUS_POLL_TRIES && !running; i++) {
      await deps.clock.sleep(STATUS_POLL_MS);
      if (!ctx.isCurrent(g)) return;
      const status = await vpnStatus(ctx).catch((): VpnStatus => ({}));
      if (!ctx.isCurrent(g)) return;
      if (typeof status.error === "string" && status.error !== "") {
        await ctx.fail(g, status.error, 5000);
        return;
      }
      running = status.running === true;
    }
    if (!running) {
      await ctx.fail(g, NOTICES.vpnNotUp, 4500);
      return;
    }

    let reached = false;
    for (let i = 0; i < REACH_TRIES && !reached; i++) {
      reached = await deps.reachable(REACH_TIMEOUT_MS).catch(() => false);
      if (!ctx.isCurrent(g)) return;
      if (!reached && i < REACH_TRIES - 1) {
        await deps.clock.sleep(REACH_PAUSE_MS);
        if (!ctx.isCurrent(g)) return;
      }
    }
    if (!reached) {
      await ctx.fail(g, NOTICES.serverSilent, 4500);
      return;
    }
    if (
      !ctx.write(g, {
        currentConnection: { node, listen: LOOPBACK, mode: "mobile" },
        status: "connected",
        connectedSince: deps.clock.now(),
      })
    )
      return;
    if (s.kill_switch || s.auto_reconnect || state.platform === "ios") {
      await ctx.queue.run("plugin:vpn|apply_on_demand", { payload: request }, g).catch(() => undefined);
    }
    if (ctx.isCurrent(g)) deps.updateWidgetNodes(node);
  } catch (reason) {
    if (ctx.isCurrent(g)) await ctx.fail(g, failureText(reason), 4000);
  }
}

/** A page that becomes visible with no running tunnel while "connected" is disconnected. */
export async function checkTunnelOnVisible(ctx: FlowContext): Promise<void> {
  if (ctx.deps.app.state.get().status !== "connected") return;
  const g = ctx.generation();
  const status = await vpnStatus(ctx).catch((): VpnStatus | null => null);
  if (status && status.running !== true) ctx.write(g, { status: "disconnected", connectedSince: null });
}
