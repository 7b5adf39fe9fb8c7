import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getToast, hideToast } from "../../src/lib/toast";
import { createAppModel, patch, type AppModel } from "../../src/state/app";
import {
  checkForUpdate,
  installUpdate,
  startUpdateSchedule,
  type DownloadEvent,
  type ShellCalls,
} from "../../src/updates/updates";
import { MemoryStorage } from "./memory-storage";

type Handler = (args: Record<string, unknown> | undefined, events: (e: DownloadEvent) => void) => Promise<unknown>;

/** A scripted shell: each command answers through its handler; calls are recorded in order. */
function shell(handlers: Record<string, Handler>) {
  const calls: string[] = [];
  let onEvent: (e: DownloadEvent) => void = () => undefined;
  const api: ShellCalls = {
    invoke: async <T>(cmd: string, args?: Record<string, unknown>) => {
      calls.push(cmd);
      const handler = handlers[cmd];
      if (!handler) throw new Error(`no ${cmd}`);
      return (await handler(args, (e) => onEvent(e))) as T;
    },
    channel: (onmessage) => {
      onEvent = onmessage;
      return "__CHANNEL__:1";
    },
  };
  return { api, calls };
}

const offer = { rid: 4, version: "3.0.6", currentVersion: "3.0.5", body: "Faster start", rawJson: {} };

function model(platform = "macos"): AppModel {
  const app = createAppModel(new MemoryStorage(), 1200);
  patch(app, { platform });
  return app;
}

afterEach(() => hideToast());

describe("checkForUpdate", () => {
  it.each<[string, Handler, Partial<ReturnType<AppModel["state"]["get"]>>]>([
    ["an update", async () => offer, { updatePhase: "idle", updateRid: 4, updateOffer: { version: "3.0.6", notes: "Faster start" } }],
    ["an update without notes", async () => ({ ...offer, body: "" }), { updatePhase: "idle", updateOffer: { version: "3.0.6" } }],
    ["nothing newer", async () => null, { updatePhase: "none", updateRid: null, updateOffer: null }],
  ])("%s", async (_name, check, expected) => {
    const app = model();
    patch(app, { updateDismissed: true });
    await checkForUpdate(app, shell({ "plugin:updater|check": check }).api);
    expect(app.state.get()).toMatchObject(expected);
    if (expected.updateOffer) expect(app.state.get().updateDismissed).toBe(false);
    expect(getToast().text).toBeNull();
  });

  it("a failed check keeps the offer and shows nothing", async () => {
    const app = model();
    patch(app, { updateRid: 2, updateOffer: { version: "3.0.6" } });
    await checkForUpdate(app, shell({}).api);
    expect(app.state.get()).toMatchObject({ updatePhase: "error", updateRid: 2, updateOffer: { version: "3.0.6" } });
    expect(getToast().text).toBeNull();
  });

  // The shell holds every handle a check answers until the interface closes it.
  it.each<[string, number | null, Handler, boolean, number[], number | null]>([
    ["a new offer replaces the one held", 2, async () => offer, false, [2], 4],
    ["the same handle answered again", 4, async () => offer, false, [], 4],
    ["the first offer", null, async () => offer, false, [], 4],
    ["nothing newer drops the one held", 2, async () => null, false, [2], null],
    ["nothing newer and none held", null, async () => null, false, [], null],
    ["an offer found during an installation", 2, async () => offer, true, [4], 2],
  ])("%s: the handles closed", async (_name, held, check, installing, closed, kept) => {
    const app = model();
    patch(app, { updateRid: held, updateOffer: held === null ? null : { version: "3.0.6" } });
    const rids: unknown[] = [];
    let finish: () => void = () => undefined;
    const s = shell({
      "plugin:updater|check": check,
      "plugin:resources|close": async (args) => {
        rids.push(args?.rid);
        return null;
      },
      "plugin:updater|download_and_install": () => new Promise((resolve) => (finish = () => resolve(null))),
      "plugin:process|restart": async () => null,
    });
    const install = installing ? installUpdate(app, "Update failed", s.api) : Promise.resolve();
    await checkForUpdate(app, s.api);
    expect(rids).toEqual(closed);
    expect(app.state.get().updateRid).toBe(kept);
    finish();
    await install;
  });

  it.each(["linux", "browser", "ios"])("never asks the updater on %s", async (platform) => {
    const s = shell({ "plugin:updater|check": async () => offer });
    await checkForUpdate(model(platform), s.api);
    expect(s.calls).toEqual([]);
  });
});

describe("installUpdate", () => {
  it("follows the download's progress, then restarts", async () => {
    const app = model();
    patch(app, { updateRid: 4, updateOffer: { version: "3.0.6" } });
    const percents: number[] = [];
    app.state.subscribe(() => percents.push(app.state.get().downloadPercent));
    const s = shell({
      "plugin:updater|download_and_install": async (args, events) => {
        expect(args).toEqual({ rid: 4, onEvent: "__CHANNEL__:1" });
        events({ event: "Started", data: { contentLength: 300 } });
        events({ event: "Progress", data: { chunkLength: 100 } });
        events({ event: "Progress", data: { chunkLength: 101 } });
        events({ event: "Progress", data: {} });
        events({ event: "Finished" });
        return null;
      },
      "plugin:process|restart": async () => null,
    });
    await installUpdate(app, "Update failed", s.api);
    expect(s.calls).toEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
    expect(new Set(percents)).toEqual(new Set([0, 33, 67, 100]));
    expect(app.state.get().updatePhase).toBe("installing");
  });

  // The percent after each chunk: to the nearest integer (halves up), never past 100.
  it.each([
    ["two thirds rounds up", 300, [100, 100], [33, 67]],
    ["a half percent rounds up", 1000, [5, 4], [1, 1]],
    ["99.9 % shows 100", 1000, [999], [100]],
    ["more than announced stays at 100", 1000, [600, 600], [60, 100]],
  ])("download percent: %s", async (_name, total, chunks, expected) => {
    const app = model();
    patch(app, { updateRid: 4, updateOffer: { version: "3.0.6" } });
    const seen: number[] = [];
    const s = shell({
      "plugin:updater|download_and_install": async (_args, events) => {
        events({ event: "Started", data: { contentLength: total } });
        for (const chunkLength of chunks) {
          events({ event: "Progress", data: { chunkLength } });
          seen.push(app.state.get().downloadPercent);
        }
        return null;
      },
      "plugin:process|restart": async () => null,
    });
    await installUpdate(app, "Update failed", s.api);
    expect(seen).toEqual(expected);
  });

  it("a download of unknown size stays at 0 until it finishes", async () => {
    const app = model();
    patch(app, { updateRid: 4, updateOffer: { version: "3.0.6" } });
    const seen: number[] = [];
    const s = shell({
      "plugin:updater|download_and_install": async (_args, events) => {
        events({ event: "Started", data: {} });
        events({ event: "Progress", data: { chunkLength: 500 } });
        seen.push(app.state.get().downloadPercent);
        events({ event: "Finished" });
        seen.push(app.state.get().downloadPercent);
        return null;
      },
      "plugin:process|restart": async () => null,
    });
    await installUpdate(app, "Update failed", s.api);
    expect(seen).toEqual([0, 100]);
  });

  it.each([
    ["download", "plugin:updater|download_and_install"],
    ["restart", "plugin:process|restart"],
  ])("a failed %s: phase error, the toast, the offer stays", async (_name, failing) => {
    const app = model();
    patch(app, { updateRid: 4, updateOffer: { version: "3.0.6" } });
    const handlers: Record<string, Handler> = {
      "plugin:updater|download_and_install": async () => null,
      "plugin:process|restart": async () => null,
    };
    delete handlers[failing];
    await installUpdate(app, "Update failed", shell(handlers).api);
    expect(app.state.get()).toMatchObject({ updatePhase: "error", updateOffer: { version: "3.0.6" } });
    expect(getToast()).toEqual({ text: "Update failed", kind: "error" });
  });

  it("without a handle nothing happens", async () => {
    const s = shell({});
    await installUpdate(model(), "Update failed", s.api);
    expect(s.calls).toEqual([]);
  });

  it("a check during the download never starts a second install", async () => {
    const app = model();
    patch(app, { updateRid: 4, updateOffer: { version: "3.0.6" } });
    let finish: () => void = () => undefined;
    const s = shell({
      "plugin:updater|download_and_install": () => new Promise((resolve) => (finish = () => resolve(null))),
      "plugin:updater|check": async () => ({ ...offer, rid: 5 }),
      "plugin:process|restart": async () => null,
    });
    const first = installUpdate(app, "Update failed", s.api);
    await checkForUpdate(app, s.api);
    expect(app.state.get()).toMatchObject({ updatePhase: "downloading", updateRid: 4 });
    await installUpdate(app, "Update failed", s.api);
    finish();
    await first;
    expect(s.calls.filter((c) => c === "plugin:updater|download_and_install")).toHaveLength(1);
  });
});

// The first check 3.5 s after start, then one every 6 hours.
const FIRST_CHECK = 3500;
const EVERY = 6 * 3_600_000;

describe("the update schedule", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["macos", [0, 1, 2, 3]],
    ["windows", [0, 1, 2, 3]],
    ["linux", [0, 0, 0, 0]],
    ["browser", [0, 0, 0, 0]],
  ])("on %s", (platform, expected) => {
    const check = vi.fn();
    const stop = startUpdateSchedule(platform, check);
    const counts: number[] = [];
    vi.advanceTimersByTime(FIRST_CHECK - 1);
    counts.push(check.mock.calls.length);
    vi.advanceTimersByTime(1);
    counts.push(check.mock.calls.length);
    vi.advanceTimersByTime(EVERY - FIRST_CHECK);
    counts.push(check.mock.calls.length);
    vi.advanceTimersByTime(EVERY);
    counts.push(check.mock.calls.length);
    stop();
    vi.advanceTimersByTime(EVERY * 3);
    expect(counts).toEqual(expected);
    expect(check).toHaveBeenCalledTimes(expected[3]);
  });
});
