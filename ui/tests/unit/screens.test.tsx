import { MotionGlobalConfig } from "framer-motion";
import { act } from "react";
import { describe, expect, it, onTestFinished, vi } from "vitest";
import type { NodeRecord } from "../../src/model/node";
import type { SubscriptionRecord } from "../../src/model/subscription";
import type { ScreenActions } from "../../src/screens/actions";
import { Dashboard } from "../../src/screens/Dashboard";
import { ImportForm } from "../../src/screens/ImportForm";
import type { TrafficFigures } from "../../src/screens/StatusPart";
import { SubscriptionsScreen } from "../../src/screens/SubscriptionsScreen";
import { createAppModel, patch, type AppModel } from "../../src/state/app";
import { createStore } from "../../src/state/store";
import { MemoryStorage } from "./memory-storage";
import { mountEach } from "./react-root";

MotionGlobalConfig.skipAnimations = true;

const view = mountEach();

const node = (id: string, name: string, pingMs?: number): NodeRecord => ({ id, name, address: `${id}.example`, port: 443, type: "vless", rawLink: "", pingMs });
const SUBS: SubscriptionRecord[] = [
  { id: "a", url: "https://a.example/s", addedAt: 1, profileTitle: "Alpha", nodes: [node("0", "🇩🇪 Berlin", 40), node("1", "Paris")] },
  { id: "b", url: "https://b.example/s", addedAt: 2, customTitle: "Beta", nodes: [] },
];

const q = (sel: string) => view.container.querySelector(sel);
const click = (sel: string) => act(async () => (q(sel) as HTMLElement).click());

/** Actions that only remember what the screens asked for. */
function recordingActions(): ScreenActions & { asked: unknown[][] } {
  const asked: unknown[][] = [];
  const remember =
    (name: string) =>
    (...args: unknown[]) =>
      void asked.push([name, ...args]);
  const names = [
    "addSubscription",
    "refreshSubscription",
    "pingAllNodes",
    "toggleConnection",
    "startConnection",
    "selectNode",
    "switchSubscription",
    "copyText",
    "pasteFromClipboard",
    "openLink",
    "askDelete",
    "confirmDelete",
    "cancelDelete",
    "openRename",
    "setRenameText",
    "commitRename",
    "cancelRename",
    "setImportText",
  ] as const;
  const actions = Object.fromEntries(names.map((n) => [n, remember(n)])) as unknown as ScreenActions;
  const figures = createStore<TrafficFigures>({ downSpeed: 2048, upSpeed: 512, down: 3 * 1024 ** 2, up: 1024 ** 2 });
  return Object.assign(actions, { figures, asked });
}

function model(active: string | null): AppModel {
  const app = createAppModel(new MemoryStorage({ subscriptions: JSON.stringify(SUBS) }), 1240);
  patch(app, { activeSubId: active });
  return app;
}


describe("Dashboard", () => {
  it.each([
    ["an active subscription with nodes shows the card and the servers", "a", true, true],
    ["an active subscription without nodes shows the card only", "b", true, false],
    ["after the active one is deleted neither shows", null, false, false],
  ])("%s", async (_what, active, card, servers) => {
    const app = model(active);
    await act(async () => view.root.render(<Dashboard app={app} actions={recordingActions()} wide />));
    expect(!!q("[data-testid=sub-card]")).toBe(card);
    expect(!!q("[data-testid=server-list]")).toBe(servers);
    expect(q("[data-testid=orb]")?.getAttribute("aria-label")).toBe("НЕ ПОДКЛЮЧЕНО");
  });

  it.each([
    [true, true],
    [false, false],
  ])("wide %s: search field %s", async (wide, search) => {
    await act(async () => view.root.render(<Dashboard app={model("a")} actions={recordingActions()} wide={wide} />));
    expect(!!q(".bm-search")).toBe(search);
  });

  it("connected: the node, its ping, the timer and the speed pills", async () => {
    // Only the date is fixed; a tick of the real interval reads the same date.
    vi.useFakeTimers({ now: Date.parse("2026-01-01T00:01:05Z"), toFake: ["Date"] });
    onTestFinished(() => void vi.useRealTimers());
    const app = model("a");
    patch(app, { status: "connected", selectedNodeId: "0", connectedSince: Date.parse("2026-01-01T00:00:00Z") });
    await act(async () => view.root.render(<Dashboard app={app} actions={recordingActions()} wide />));
    expect(q("[data-testid=sub-line]")?.textContent).toBe("🇩🇪Berlin · 40 ms·01:05");
    expect([...view.container.querySelectorAll(".bm-spd")].map((p) => p.textContent)).toEqual(["↓2.0 КБ/s", "↑512 Б/s", "4.0 МБ"]);
    expect(q("[data-testid=orb]")?.getAttribute("data-s")).toBe("connected");
  });

  it("the kill-switch banner reconnects to the current choice; the orb toggles", async () => {
    const app = model("a");
    patch(app, { status: "error", killSwitchBanner: true });
    const actions = recordingActions();
    await act(async () => view.root.render(<Dashboard app={app} actions={actions} wide />));
    await click("[data-testid=ks-reconnect]");
    await click("[data-testid=orb]");
    expect(actions.asked).toEqual([["startConnection"], ["toggleConnection"]]);
    expect(q("[data-testid=status-line]")?.className).toContain("err");
  });

  it("the card's buttons: refresh the active one, ping its nodes, more opens the subscriptions screen", async () => {
    const app = model("a");
    const actions = recordingActions();
    await act(async () => view.root.render(<Dashboard app={app} actions={actions} wide />));
    await click("[data-testid=card-refresh]");
    await click("[data-testid=card-ping]");
    await click("[data-testid=card-more]");
    expect(actions.asked.map((a) => a[0])).toEqual(["refreshSubscription", "pingAllNodes"]);
    expect(actions.asked[0][1]).toBe("a");
    expect((actions.asked[1][1] as NodeRecord[]).map((n) => n.id)).toEqual(["0", "1"]);
    expect(app.state.get().screen).toBe("subscriptions");
  });

  it("refresh is disabled while busy", async () => {
    const app = model("a");
    patch(app, { busy: true });
    await act(async () => view.root.render(<Dashboard app={app} actions={recordingActions()} wide />));
    expect((q("[data-testid=card-refresh]") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("ImportForm", () => {
  const render = (text: string, busy: boolean, asked: string[]) =>
    act(async () =>
      view.root.render(
        <ImportForm
          t={(k) => k}
          text={text}
          busy={busy}
          onText={(v) => asked.push(`text:${v}`)}
          onSubmit={() => asked.push("submit")}
          onPaste={() => asked.push("paste")}
        />,
      ),
    );

  it.each([
    ["", false, true, "getStarted"],
    ["https://p.example/s", false, false, "getStarted"],
    ["https://p.example/s", true, true, ""],
  ])("text %j, busy %s: disabled %s, label %j", async (text, busy, disabled, label) => {
    await render(text, busy, []);
    const button = q("[data-testid=import-submit]") as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    expect(button.textContent).toBe(label);
    expect(!!button.querySelector(".animate-spin")).toBe(busy);
  });

  it("Enter submits; the field has the focus and no spelling help", async () => {
    const asked: string[] = [];
    await render("https://p.example/s", false, asked);
    const field = q("[data-testid=import-field]") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect(["spellcheck", "autocapitalize", "autocorrect"].map((a) => field.getAttribute(a))).toEqual(["false", "off", "off"]);
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await click("[data-testid=paste-button]");
    expect(asked).toEqual(["submit", "paste"]);
  });
});

describe("SubscriptionsScreen", () => {
  it("a click on another chip switches; on the active chip nothing happens", async () => {
    const actions = recordingActions();
    await act(async () => view.root.render(<SubscriptionsScreen app={model("a")} actions={actions} wide />));
    await click("[data-chip=a]");
    await click("[data-chip=b]");
    expect(actions.asked).toEqual([["switchSubscription", "b"]]);
  });

  it("the summary's actions name the active subscription; the traffic line falls back to its name", async () => {
    const actions = recordingActions();
    await act(async () => view.root.render(<SubscriptionsScreen app={model("b")} actions={actions} wide />));
    expect(q("[data-testid=sub-summary] .bm-tl")?.textContent).toBe("Beta");
    expect(q("[data-testid=traffic-bar]")).toBeNull();
    expect(q("[data-testid=device-limit]")).toBeNull();
    for (const action of ["refresh", "copy", "delete", "rename"]) await click(`[data-action=${action}]`);
    expect(actions.asked.slice(0, 3)).toEqual([
      ["refreshSubscription", "b"],
      ["copyText", "https://b.example/s"],
      ["askDelete", "b"],
    ]);
    expect((actions.asked[3][1] as SubscriptionRecord).id).toBe("b");
    expect(q("[data-testid=server-list]")).toBeNull();
  });

  it("choosing a server selects it and shows the dashboard", async () => {
    const app = model("a");
    patch(app, { screen: "subscriptions" });
    const actions = recordingActions();
    await act(async () => view.root.render(<SubscriptionsScreen app={app} actions={actions} wide />));
    await click("[data-node-id='1']");
    expect(actions.asked).toEqual([["selectNode", SUBS[0].nodes[1]]]);
    expect(app.state.get().screen).toBe("dashboard");
  });
});
