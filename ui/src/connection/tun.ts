// TUN mode on the desktop: the local core (unless the node is hysteria2), then the privileged
// sing-box engine, the wait for it, the refused administrator prompt and the watchdog.

import type { JsonObject, NodeRecord } from "../model/node";
import type { InstalledApp } from "../state/app";
import { failureText, HTTP_PORT, LOOPBACK, SOCKS_PORT, type FlowContext } from "./flow";
import type { AppRules } from "./deps";
import { coverKorvantideClient } from "./tunKorvantide";
import { NOTICES } from "./texts";

export const TUN_WAIT_MS = 700;
export const TUN_WAIT_TRIES = 60;
export const WATCHDOG_MS = 1500;

/** Set by `tun://auth-failed`, cleared when a TUN branch starts. */
export interface TunHolder {
  authFailed: boolean;
}

async function appRules(ctx: FlowContext): Promise<AppRules> {
  const { tun_apps: apps, tun_only_selected: onlySelected } = ctx.deps.app.settings.get();
  const rules: AppRules = { apps, onlySelected };
  if (apps.length === 0) return rules;
  try {
    let installed = ctx.deps.app.state.get().installedApps;
    if (installed.length === 0) installed = (await ctx.deps.invoke("list_installed_apps")) as InstalledApp[];
    const byExec = new Map<string, string>();
    for (const entry of installed) if (!byExec.has(entry.exec)) byExec.set(entry.exec, entry.path);
    rules.paths = apps.flatMap((name) => {
      const path = byExec.get(name);
      return path === undefined ? [] : [path];
    });
  } catch {
    // the tunnel starts without paths
  }
  return rules;
}

async function resolveServer(ctx: FlowContext, node: NodeRecord): Promise<string | undefined> {
  try {
    const answer = await ctx.deps.invoke("resolve_host", { host: node.address ?? "" });
    return typeof answer === "string" ? answer : undefined;
  } catch {
    return undefined;
  }
}

async function engineUp(ctx: FlowContext): Promise<boolean> {
  try {
    return (await ctx.deps.invoke("tun_status")) === true;
  } catch {
    return false;
  }
}

export async function tunFlow(ctx: FlowContext, holder: TunHolder, g: number, node: NodeRecord): Promise<void> {
  const { deps } = ctx;
  holder.authFailed = false;
  try {
    const rules = await appRules(ctx);
    const serverIp = await resolveServer(ctx, node);
    if (!ctx.isCurrent(g)) return;
    const platform = deps.app.state.get().platform;
    let config: JsonObject;
    if (node.type !== "hysteria2") {
      await ctx.startEngine(node, LOOPBACK, g);
      if (!ctx.isCurrent(g)) return;
      try {
        await deps.invoke("check_connection", { httpPort: String(HTTP_PORT) });
      } catch {
        if (ctx.isCurrent(g)) await ctx.fail(g, NOTICES.tunCheckFailed, 4500);
        return;
      }
      if (!ctx.isCurrent(g)) return;
      config = deps.buildDesktopTunConfig({ socksPort: SOCKS_PORT, appRules: rules, serverIp, platform });
      if (node.type === "korvantide") config = coverKorvantideClient(config, serverIp);
    } else {
      ctx.write(g, { engineKind: "singbox" });
      config = deps.buildDesktopTunConfig({ hysteriaNode: node, appRules: rules, serverIp, platform });
    }
    await ctx.queue.run("start_tun", { configJson: JSON.stringify(config) }, g);

    let up = false;
    for (let i = 0; i < TUN_WAIT_TRIES && !up; i++) {
      await deps.clock.sleep(TUN_WAIT_MS);
      if (!ctx.isCurrent(g)) return;
      if (holder.authFailed) break;
      up = await engineUp(ctx);
    }
    if (!ctx.isCurrent(g)) return;
    if (!up) {
      // On Linux the prompt is polkit's, which fails at once when no agent can ask.
      const refused = platform === "linux" ? NOTICES.tunAuthFailedLinux : NOTICES.tunAuthFailed;
      await ctx.fail(g, holder.authFailed ? refused : NOTICES.tunNotUp, 4500);
      return;
    }
    ctx.write(g, {
      currentConnection: { node, listen: LOOPBACK, mode: "tun" },
      status: "connected",
      connectedSince: deps.clock.now(),
    });
  } catch (reason) {
    if (ctx.isCurrent(g)) await ctx.fail(g, failureText(reason), 4000);
  }
}

/**
 * Runs while a TUN-mode connection is up: asks `tun_status` every 1500 ms, one call at a time,
 * and reports the loss when the engine is gone and nothing newer has taken over.
 */
export function startWatchdog(ctx: FlowContext, onLost: () => void): () => void {
  const startedAt = ctx.generation();
  let stopped = false;
  void (async () => {
    while (!stopped) {
      await ctx.deps.clock.sleep(WATCHDOG_MS);
      if (stopped) return;
      let running: unknown;
      try {
        running = await ctx.deps.invoke("tun_status");
      } catch {
        continue;
      }
      if (running === false && !stopped && ctx.generation() === startedAt) onLost();
    }
  })();
  return () => {
    stopped = true;
  };
}

/** The picker's list: loaded on the settings screen in TUN mode while it is empty. */
export async function loadInstalledApps(ctx: FlowContext): Promise<void> {
  try {
    const list = (await ctx.deps.invoke("list_installed_apps")) as InstalledApp[];
    if (Array.isArray(list)) ctx.deps.app.state.set((prev) => ({ ...prev, installedApps: list }));
  } catch {
    // the next change of screen or mode tries again
  }
}
