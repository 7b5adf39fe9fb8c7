// A connected core or TUN engine that ends by itself: restore the connection, block the traffic
// (kill switch) or disconnect cleanly, and say which.

import { HTTP_PORT, LOOPBACK, type FlowContext } from "./flow";
import { runCleanUp } from "./queue";
import { setSystemProxy } from "./systemProxy";
import { NOTICES } from "./texts";

export const OFFLINE_WAIT_MS = 300_000;
export const AFTER_ONLINE_MS = 1500;
export const ATTEMPTS = 3;
export const ATTEMPT_PAUSE_MS = 1200;

export interface LossHandler {
  /** Quiet while a current loss is being handled or the status is not "connected". */
  connectionLost(): void;
  handleConnectionLost(): Promise<void>;
}

export function createLossHandler(ctx: FlowContext): LossHandler {
  const { deps } = ctx;
  // The generation of the running handler. A handler that a newer operation superseded no longer
  // counts, so it cannot mask the loss of the connection that replaced it.
  let handlingGeneration: number | null = null;
  const handling = () => handlingGeneration !== null && handlingGeneration === ctx.generation();

  const waitOnline = (): Promise<void> =>
    new Promise((resolve) => {
      let removeListener = () => undefined as void;
      const done = () => {
        removeListener();
        resolve();
      };
      removeListener = deps.page.onOnline(done);
      void deps.clock.sleep(OFFLINE_WAIT_MS).then(done);
    });

  const attempt = async (g: number): Promise<"ok" | "failed" | "superseded" | "no node"> => {
    const s = deps.app.state.get();
    const node = s.currentConnection?.node ?? ctx.chosenNode();
    if (!node) return "no node";
    const listen = s.currentConnection?.listen ?? (deps.app.settings.get().allow_lan ? "0.0.0.0" : LOOPBACK);
    try {
      await ctx.startEngine(node, listen, g);
      if (!ctx.isCurrent(g)) return "superseded";
      await deps.invoke("check_connection", { httpPort: String(HTTP_PORT) });
      if (!ctx.isCurrent(g)) return "superseded";
      // The ports were named when the connection was made; a reconnection does not say it again.
      await setSystemProxy(ctx.queue, g);
      if (!ctx.isCurrent(g)) return "superseded";
    } catch {
      return ctx.isCurrent(g) ? "failed" : "superseded";
    }
    ctx.write(g, {
      currentConnection: { node, listen, mode: "proxy" },
      status: "connected",
      connectedSince: deps.app.state.get().connectedSince ?? deps.clock.now(),
    });
    ctx.notify(NOTICES.restored, "info");
    return "ok";
  };

  const run = async (g: number) => {
    const { auto_reconnect: autoReconnect, kill_switch: killSwitch } = deps.app.settings.get();
    if (deps.app.state.get().currentConnection?.mode === "tun") {
      await ctx.stopAll();
      if (ctx.write(g, { status: "error", connectedSince: null })) ctx.notify(NOTICES.tunDropped, "error", 5000);
      return;
    }
    if (autoReconnect) {
      ctx.write(g, { status: "connecting" });
      if (!deps.page.online()) {
        await waitOnline();
        if (!ctx.isCurrent(g)) return;
        await deps.clock.sleep(AFTER_ONLINE_MS);
        if (!ctx.isCurrent(g)) return;
      }
      for (let n = 1; n <= ATTEMPTS; n++) {
        const result = await attempt(g);
        if (result === "no node") break;
        if (result !== "failed") return;
        await deps.clock.sleep(ATTEMPT_PAUSE_MS * n);
        if (!ctx.isCurrent(g)) return;
      }
    }
    if (!ctx.isCurrent(g)) return;
    if (killSwitch) {
      await runCleanUp(ctx.queue, ["stop_xray"]);
      if (!ctx.write(g, { status: "error", killSwitchBanner: true })) return;
      ctx.notify(NOTICES.killSwitch, "error", 6000);
      return;
    }
    // The korvantide client behind a sing-box chain would otherwise keep running.
    await runCleanUp(ctx.queue, ["stop_xray", "stop_korvantide", "clear_system_proxy"]);
    if (ctx.write(g, { status: "disconnected", connectedSince: null })) {
      ctx.notify(NOTICES.lostDisconnected, "error", 4000);
    }
  };

  const handleConnectionLost = async () => {
    if (handling()) return;
    const g = ctx.raiseGeneration();
    handlingGeneration = g;
    try {
      await run(g);
    } finally {
      if (handlingGeneration === g) handlingGeneration = null;
    }
  };

  return {
    connectionLost() {
      if (handling() || deps.app.state.get().status !== "connected") return;
      void handleConnectionLost();
    },
    handleConnectionLost,
  };
}
