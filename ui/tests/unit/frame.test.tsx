import { MotionGlobalConfig } from "framer-motion";
import { act } from "react";
import { describe, expect, it } from "vitest";
import { ClientApp } from "../../src/ClientApp";
import { NarrowFrame, UpdateBanner, WideFrame, type FrameProps, type UpdateBannerProps } from "../../src/frame/Frame";
import { makeTranslate } from "../../src/i18n/strings";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { createAppModel, patch, type ConnectionStatus, type UpdatePhase } from "../../src/state/app";
import { checkForUpdate, type ShellCalls } from "../../src/updates/updates";
import { MemoryStorage } from "./memory-storage";
import { mountEach } from "./react-root";

MotionGlobalConfig.skipAnimations = true;

const view = mountEach(() => {
  document.documentElement.className = "";
});
const q = (sel: string) => view.container.querySelector(sel);
const t = makeTranslate("en");

const traffic = { used: 1, total: 0, expire: 9, leftDays: 12, label: "" };
const SUBS: SubscriptionRecord[] = [
  { id: "a", url: "https://a.example/s", addedAt: 1, nodes: [], profileTitle: "Alpha", traffic },
  { id: "b", url: "https://b.example/s", addedAt: 2, nodes: [], profileTitle: "Beta" },
];

function frameProps(status: ConnectionStatus): Omit<FrameProps, "children"> {
  return {
    t,
    language: "en",
    platform: "macos",
    status,
    screen: "dashboard",
    onScreen: () => undefined,
    subscriptions: SUBS,
    active: SUBS[0],
    withAccount: false,
    onChooseSubscription: () => undefined,
    onAddSubscription: () => undefined,
    banner: null,
  };
}

const classes = (sel: string) => [...(q(sel)?.classList ?? [])];

describe("the frame's dots", () => {
  it.each<[ConnectionStatus, boolean]>([
    ["connected", true],
    ["connecting", false],
    ["disconnected", false],
    ["error", false],
  ])("status %s: the status dots are green only when connected", async (status, green) => {
    await act(async () => view.root.render(<WideFrame {...frameProps(status)}>{null}</WideFrame>));
    expect(classes("[data-testid=status-dot]").includes("on")).toBe(green);
    await act(async () => view.root.render(<NarrowFrame {...frameProps(status)}>{null}</NarrowFrame>));
    expect(classes(".bm-dot").includes("off")).toBe(!green);
  });

  it("the sidebar's dot is green for the active subscription and amber for the others", async () => {
    await act(async () => view.root.render(<WideFrame {...frameProps("disconnected")}>{null}</WideFrame>));
    expect(classes("[data-sub=a] .bmd-subdot")).not.toContain("warn");
    expect(classes("[data-sub=b] .bmd-subdot")).toContain("warn");
  });
});

describe("the window chrome by platform", () => {
  // Linux keeps the window manager's frame: it names the window and carries its buttons.
  it.each([
    { platform: "linux", topBar: false, buttons: [] },
    { platform: "windows", topBar: true, buttons: ["Minimize", "Maximize", "Close"] },
    { platform: "macos", topBar: true, buttons: [] },
  ])("$platform: top bar $topBar, window buttons $buttons", async ({ platform, topBar, buttons }) => {
    await act(async () => view.root.render(<WideFrame {...frameProps("disconnected")} platform={platform}>{null}</WideFrame>));
    expect(q("[data-testid=topbar]") !== null).toBe(topBar);
    expect(view.container.textContent?.split("BRINDLEMAR").length).toBe(topBar ? 3 : 2);
    expect([...view.container.querySelectorAll(".bmd-wc")].map((b) => b.getAttribute("aria-label"))).toEqual(buttons);
  });
});

describe("the update banner", () => {
  const offer = { version: "3.0.6", notes: "Faster start\nSecond line" };
  const rows: { name: string; props: Partial<UpdateBannerProps>; shows: string[]; hides: string[]; button: boolean }[] = [
    { name: "an offer: the version, the notes' first line and the button", props: {}, shows: ["Update available · 3.0.6", "Faster start"], hides: ["Second line", "%"], button: true },
    { name: "downloading: the percent, no button", props: { phase: "downloading", percent: 42 }, shows: ["Update available · 3.0.6", "42%"], hides: ["Faster start"], button: false },
    { name: "installing: the installing text", props: { phase: "installing" }, shows: ["Installing, restarting…"], hides: ["%"], button: false },
  ];
  it.each(rows)("$name", async ({ props, shows, hides, button }) => {
    const all: UpdateBannerProps = { t, offer, dismissed: false, phase: "idle" as UpdatePhase, percent: 0, onInstall: () => undefined, onDismiss: () => undefined, ...props };
    await act(async () => view.root.render(<UpdateBanner {...all} />));
    const text = q("[data-testid=update-banner]")?.textContent ?? "";
    for (const part of shows) expect(text).toContain(part);
    for (const part of hides) expect(text).not.toContain(part);
    expect([...view.container.querySelectorAll("button")].some((b) => b.textContent === "Update")).toBe(button);
  });

  it.each([
    ["no offer", { offer: null }],
    ["a dismissed offer", { dismissed: true }],
  ])("shows nothing for %s", async (_name, props) => {
    await act(async () => view.root.render(<UpdateBanner t={t} offer={offer} dismissed={false} phase="idle" percent={0} onInstall={() => undefined} onDismiss={() => undefined} {...props} />));
    expect(q("[data-testid=update-banner]")).toBeNull();
  });

  it("closing hides it until the next check finds the update again", async () => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1240 });
    window.history.replaceState(null, "", "/?platform=macos");
    const app = createAppModel(new MemoryStorage({ subscriptions: JSON.stringify(SUBS), active_sub_id: "a", language: "en" }), 1240);
    await act(async () => view.root.render(<ClientApp model={app} />));
    await act(async () => patch(app, { updateOffer: { version: "3.0.6" }, updateRid: 4 }));
    expect(q("[data-testid=update-banner]")).not.toBeNull();
    await act(async () => (q("[data-testid=update-banner] button[aria-label=Close]") as HTMLButtonElement).click());
    expect(q("[data-testid=update-banner]")).toBeNull();
    const shell: ShellCalls = { invoke: async <T,>() => ({ rid: 5, version: "3.0.6" }) as T, channel: () => null };
    await act(async () => checkForUpdate(app, shell));
    expect(q("[data-testid=update-banner]")?.textContent).toContain("Update available · 3.0.6");
  });
});
