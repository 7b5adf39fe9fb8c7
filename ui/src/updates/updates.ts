// The interface's dealings with the shell's updater and process plugins. Plain functions over the
// app model; the shell calls come in through `ShellCalls` so tests drive them.

import { Channel, invoke as bridgeInvoke } from "../lib/bridge";
import type { Platform } from "../lib/platform";
import { showToast } from "../lib/toast";
import { patch, type AppModel } from "../state/app";

export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number | null } }
  | { event: "Finished"; data?: unknown };

export interface ShellCalls {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  channel(onmessage: (event: DownloadEvent) => void): unknown;
}

export const shellCalls: ShellCalls = {
  invoke: (cmd, args) => bridgeInvoke(cmd, args),
  channel: (onmessage) => new Channel<DownloadEvent>(onmessage),
};

const FIRST_CHECK_MS = 3500;
const CHECK_EVERY_MS = 21_600_000;

/** Where the update schedule runs: the desktop systems whose shell can install an update. */
export function runsUpdateSchedule(platform: Platform): boolean {
  return platform === "windows" || platform === "macos";
}

interface UpdateHandle {
  rid: number;
  version: string;
  body?: string | null;
}

function isHandle(value: unknown): value is UpdateHandle {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.rid === "number" && typeof v.version === "string";
}

/** Frees an update handle the interface lets go of; the shell holds each one until then. */
function closeHandle(rid: number, calls: ShellCalls): void {
  calls.invoke("plugin:resources|close", { rid }).catch(() => undefined);
}

// An installation under way, apart from the phase: a check during a download moves the phase
// on, and must not let the banner start a second installation.
const installing = new WeakSet<AppModel>();

export async function checkForUpdate(app: AppModel, calls: ShellCalls = shellCalls): Promise<void> {
  if (!runsUpdateSchedule(app.state.get().platform)) return;
  const busy = () => installing.has(app);
  if (!busy()) patch(app, { updatePhase: "checking" });
  let answer: unknown;
  try {
    answer = await calls.invoke("plugin:updater|check");
  } catch {
    if (!busy()) patch(app, { updatePhase: "error" });
    return;
  }
  if (isHandle(answer)) {
    const notes = typeof answer.body === "string" && answer.body !== "" ? answer.body : undefined;
    if (busy()) {
      // The download keeps its own handle; the offer shown stays the one being installed.
      closeHandle(answer.rid, calls);
      patch(app, { updateDismissed: false });
      return;
    }
    const held = app.state.get().updateRid;
    if (held !== null && held !== answer.rid) closeHandle(held, calls);
    patch(app, {
      updateRid: answer.rid,
      updateOffer: notes === undefined ? { version: answer.version } : { version: answer.version, notes },
      updateDismissed: false,
      updatePhase: "idle",
    });
  } else if (!busy()) {
    const held = app.state.get().updateRid;
    if (held !== null) closeHandle(held, calls);
    patch(app, { updateRid: null, updateOffer: null, updatePhase: "none" });
  }
}

export async function installUpdate(
  app: AppModel,
  failedText: string,
  calls: ShellCalls = shellCalls,
): Promise<void> {
  const { updateRid, updatePhase } = app.state.get();
  if (updateRid === null || installing.has(app) || updatePhase === "downloading" || updatePhase === "installing") {
    return;
  }
  installing.add(app);
  patch(app, { updatePhase: "downloading", downloadPercent: 0 });
  let total = 0;
  let received = 0;
  const onEvent = calls.channel((message) => {
    if (message.event === "Started") {
      total = message.data?.contentLength ?? 0;
    } else if (message.event === "Progress") {
      received += message.data?.chunkLength ?? 0;
      if (total > 0) patch(app, { downloadPercent: Math.min(100, Math.round((received / total) * 100)) });
    } else if (message.event === "Finished") {
      patch(app, { downloadPercent: 100 });
    }
  });
  try {
    await calls.invoke("plugin:updater|download_and_install", { rid: updateRid, onEvent });
    patch(app, { updatePhase: "installing" });
    await calls.invoke("plugin:process|restart");
  } catch {
    patch(app, { updatePhase: "error" });
    showToast(failedText, "error");
  } finally {
    installing.delete(app);
  }
}

/** The first check after 3.5 s, then one every 6 hours; nothing off Windows and macOS. */
export function startUpdateSchedule(platform: Platform, check: () => void): () => void {
  if (!runsUpdateSchedule(platform)) return () => undefined;
  const first = setTimeout(check, FIRST_CHECK_MS);
  const every = setInterval(check, CHECK_EVERY_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}
