import { afterEach, describe, expect, it } from "vitest";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { patch, type AppModel } from "../../src/state/app";
import { createConsentQueue } from "../../src/deeplink/consent";
import { rootDeepLinkActions } from "../../src/deeplink/wiring";
import { afterNextPaint, followPageLook, paintStartLook, sixDigitColour } from "../../src/wiring/page";
import { followScreenFallbacks, startRoot } from "../../src/wiring/root";
import { createAppServices } from "../../src/wiring/services";
import { modelWith } from "./subscription-fakes";

const themed: SubscriptionRecord = { id: "t", url: "https://t.example/s", addedAt: 1, nodes: [], theme: "ocean" };
const plain: SubscriptionRecord = { id: "p", url: "https://p.example/s", addedAt: 1, nodes: [], cabinetUrl: "https://cab.example" };

function look() {
  const root = document.documentElement;
  return {
    pro: root.classList.contains("pro"),
    light: root.classList.contains("light"),
    status: document.body.dataset.status,
    accent: root.style.getPropertyValue("--accent"),
    themedBody: document.body.hasAttribute("data-themed"),
  };
}

let stop: () => void = () => undefined;
afterEach(() => {
  stop();
  document.documentElement.className = "";
  document.documentElement.removeAttribute("style");
  document.body.removeAttribute("data-themed");
  delete document.body.dataset.status;
});

describe("the page's look follows the model without a render", () => {
  const rows: { name: string; change: (app: AppModel) => void; expected: Partial<ReturnType<typeof look>> }[] = [
    { name: "the status reaches data-status", change: (app) => patch(app, { status: "connecting" }), expected: { status: "connecting" } },
    { name: "the light setting sets the light class", change: (app) => app.settings.update({ theme: "light" }), expected: { light: true, accent: "" } },
    {
      name: "a provider theme sets its colours and keeps the light class off",
      change: (app) => {
        app.settings.update({ theme: "light" });
        patch(app, { activeSubId: "t" });
      },
      expected: { light: false, accent: "#3b82f6", themedBody: true },
    },
    {
      name: "leaving the themed subscription clears its colours",
      change: (app) => {
        patch(app, { activeSubId: "t" });
        patch(app, { activeSubId: "p" });
      },
      expected: { accent: "", themedBody: false },
    },
    { name: "a platform outside the pro set drops the pro class", change: (app) => patch(app, { platform: "browser" }), expected: { pro: false } },
  ];
  it.each(rows)("$name", ({ change, expected }) => {
    const app = modelWith();
    patch(app, { subscriptions: [themed, plain], activeSubId: "p", platform: "macos" });
    stop = followPageLook(app);
    expect(look()).toMatchObject({ pro: true, light: false, status: "disconnected" });
    change(app);
    expect(look()).toMatchObject(expected);
  });
});

describe("the colour the shell paints before the page", () => {
  // The two palettes' page backgrounds, as the stylesheet sets them.
  const style = document.createElement("style");
  style.textContent = ":root { --bg-base: #0d0f13; } :root.light { --bg-base: #f3f5f9; }";
  const told = (calls: [string, Record<string, unknown>][]) => calls.map(([cmd, args]) => `${cmd} ${String(args.value)}`);

  it.each([
    { platform: "linux", expected: ["plugin:window|set_background_color #0d0f13", "plugin:window|set_background_color #f3f5f9", "plugin:window|set_background_color #060b16"] },
    { platform: "macos", expected: [] },
    { platform: "windows", expected: [] },
  ])("$platform: dark, then light, then a provider's background", ({ platform, expected }) => {
    document.head.append(style);
    const calls: [string, Record<string, unknown>][] = [];
    const app = modelWith();
    patch(app, { subscriptions: [themed, plain], activeSubId: "p", platform });
    stop = followPageLook(app, document, async (cmd, args) => void calls.push([cmd, args]));
    app.settings.update({ theme: "light" });
    patch(app, { activeSubId: "t" });
    style.remove();
    expect(told(calls)).toEqual(expected);
  });

  it.each([
    ["#F3F5F9", "#f3f5f9"],
    [" #0d0f13 ", "#0d0f13"],
    ["#abc", "#aabbcc"],
    ["#abcd", null],
    ["#0d0f13ff", null],
    ["rgb(1, 2, 3)", null],
    ["", null],
  ])("%j is told as %j", (text, colour) => {
    expect(sixDigitColour(text)).toBe(colour);
  });
});

describe("the look before the first paint", () => {
  it.each([
    { theme: "light", activeSubId: "p", light: true, accent: "" },
    { theme: "dark", activeSubId: "p", light: false, accent: "" },
    { theme: "light", activeSubId: "t", light: false, accent: "#3b82f6" },
  ])("stored $theme with subscription $activeSubId", ({ theme, activeSubId, light, accent }) => {
    const app = modelWith();
    app.settings.update({ theme });
    patch(app, { subscriptions: [themed, plain], activeSubId, platform: "linux" });
    paintStartLook(app);
    expect(look()).toMatchObject({ pro: true, light, accent, status: "disconnected" });
  });
});

describe("the screen's fallbacks", () => {
  it.each([
    { name: "the account screen without a portal shows the dashboard", from: { screen: "cabinet", activeSubId: "t" }, screen: "dashboard", storyIndex: null },
    { name: "the account screen with a portal stays", from: { screen: "cabinet", activeSubId: "p" }, screen: "cabinet", storyIndex: null },
    { name: "a story index past the stories closes the viewer", from: { storyIndex: 0, activeSubId: "p" }, screen: "dashboard", storyIndex: null },
  ] as const)("$name", ({ from, screen, storyIndex }) => {
    const app = modelWith();
    patch(app, { subscriptions: [themed, plain], activeSubId: "p" });
    stop = followScreenFallbacks(app);
    patch(app, from);
    expect(app.state.get()).toMatchObject({ screen, storyIndex });
  });
});

describe("work after the next paint", () => {
  // A frame's callbacks run, then the frame is painted, then the tasks queued meanwhile.
  function fakeFrames() {
    const callbacks = new Map<number, () => void>();
    let next = 1;
    return {
      requestAnimationFrame: (callback: FrameRequestCallback) => {
        callbacks.set(next, () => callback(0));
        return next++;
      },
      cancelAnimationFrame: (id: number) => void callbacks.delete(id),
      frame: () => {
        const due = [...callbacks.values()];
        callbacks.clear();
        for (const callback of due) callback();
      },
    };
  }
  const tasks = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    ["runs after the frame's paint, not in its callback", "none", [false, false, true]],
    ["stopped before the frame, never runs", "before frame", [false, false, false]],
    ["stopped after the frame's callback, never runs", "after frame", [false, false, false]],
  ] as const)("%s", async (_what, stopAt, seen) => {
    const frames = fakeFrames();
    let ran = false;
    const stopWork = afterNextPaint(() => (ran = true), frames);
    const observed = [ran];
    if (stopAt === "before frame") stopWork();
    frames.frame();
    observed.push(ran);
    if (stopAt === "after frame") stopWork();
    await tasks();
    observed.push(ran);
    expect(observed).toEqual(seen);
  });
});

describe("the root's start", () => {
  afterEach(() => {
    delete window.__BRINDLEMAR_TRANSPORT__;
  });

  it("asks for the settings screen's device, version and start-at-login only after the first paint", async () => {
    const calls: string[] = [];
    window.__BRINDLEMAR_TRANSPORT__ = {
      invoke: async (cmd) => {
        calls.push(cmd);
        return null;
      },
    };
    const app = modelWith();
    const services = createAppServices(app);
    const deepLinks = rootDeepLinkActions(app, services.controller, services.actions.addSubscription);
    stop = startRoot({ app, services, deepLinks, consent: createConsentQueue() });
    const settingsReads = () => calls.filter((cmd) => ["get_device_hwid", "plugin:app|version", "plugin:autostart|is_enabled"].includes(cmd));
    expect(settingsReads()).toEqual([]);
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 10)));
    expect(settingsReads().sort()).toEqual(["get_device_hwid", "plugin:app|version", "plugin:autostart|is_enabled"]);
  });
});
