import { MotionGlobalConfig } from "framer-motion";
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { ClientApp } from "../../src/ClientApp";
import { createAppModel, patch, type AppModel } from "../../src/state/app";
import { MemoryStorage } from "./memory-storage";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { mountEach } from "./react-root";

// As in lite mode: happy-dom cannot run the web animations.
MotionGlobalConfig.skipAnimations = true;

const view = mountEach(() => {
  document.documentElement.className = "";
});

const SUBS: SubscriptionRecord[] = [
  { id: "a", url: "https://a.example/sub", addedAt: 1, nodes: [], customTitle: "Alpha", cabinetUrl: "https://cab.example", traffic: { used: 1, total: 0, expire: 9, leftDays: 12, label: "" } },
  { id: "b", url: "https://b.example/sub", addedAt: 2, nodes: [], profileTitle: "Beta", announcement: "Line one\n<b>not markup</b>" },
];


function setWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
}

async function render(storage: MemoryStorage, width = 1240): Promise<AppModel> {
  setWidth(width);
  window.history.replaceState(null, "", "/?platform=macos");
  const model = createAppModel(storage, width);
  await act(async () => view.root.render(<ClientApp model={model} />));
  return model;
}

const q = (sel: string) => view.container.querySelector(sel);
const navScreens = (sel: string) => [...view.container.querySelectorAll(`${sel} [data-screen]`)].map((b) => b.getAttribute("data-screen"));


describe("ClientApp", () => {
  it("a stored value survives the first render and its write pass", async () => {
    const stored = { kill_switch: "true", route_order: "direct-block-proxy", ping_type: "head", theme: "light", frag_packets: "5-9", tun_apps: '["Safari"]' };
    const storage = new MemoryStorage({ ...stored, subscriptions: JSON.stringify(SUBS), active_sub_id: "b" });
    await render(storage);
    for (const [key, value] of Object.entries(stored)) expect(storage.map.get(key), key).toBe(value);
    expect(storage.map.get("auto_update")).toBe("true");
    expect(document.documentElement.classList.contains("light")).toBe(true);
    expect(document.body.dataset.status).toBe("disconnected");
  });

  it("marks the frame drawn after its first frame, and not while the welcome screen shows", async () => {
    const model = await render(new MemoryStorage());
    expect(q("[data-screen=welcome]")).not.toBeNull();
    // Two frames and their tasks on the welcome screen leave the mark unset.
    for (let i = 0; i < 2; i++) await act(async () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect(model.state.get().framePainted).toBe(false);
    await act(async () => patch(model, { subscriptions: SUBS, activeSubId: "a" }));
    expect(q("[data-testid=dashboard]")).not.toBeNull();
    // Rendered, not yet drawn: the mark waits for the frame.
    expect(model.state.get().framePainted).toBe(false);
    await vi.waitFor(() => expect(model.state.get().framePainted).toBe(true));
    await act(async () => patch(model, { subscriptions: [], activeSubId: null }));
    expect(q("[data-screen=welcome]")).not.toBeNull();
    expect(model.state.get().framePainted).toBe(false);
  });

  it("switches between the wide and narrow frame at 900 px", async () => {
    const model = await render(new MemoryStorage({ subscriptions: JSON.stringify(SUBS), active_sub_id: "a" }), 900);
    expect(q("[data-layout]")?.getAttribute("data-layout")).toBe("wide");
    setWidth(899);
    await act(async () => window.dispatchEvent(new Event("resize")));
    expect(q("[data-layout]")?.getAttribute("data-layout")).toBe("narrow");
    expect(model.state.get().narrow).toBe(true);
    expect(q("[data-testid=drag-strip]")?.getAttribute("data-brindlemar-drag-region")).toBe("true");
  });

  it("shows the account item only with account endpoints and falls back to the dashboard", async () => {
    const model = await render(new MemoryStorage({ subscriptions: JSON.stringify(SUBS), active_sub_id: "a" }));
    expect(navScreens("[data-testid=nav]")).toEqual(["dashboard", "subscriptions", "cabinet", "settings"]);
    await act(async () => (q("[data-screen=cabinet]") as HTMLButtonElement).click());
    expect(model.state.get().screen).toBe("cabinet");
    // The other subscription has no portal: the item goes and the screen falls back.
    await act(async () => (q("[data-sub=b]") as HTMLButtonElement).click());
    expect(navScreens("[data-testid=nav]")).toEqual(["dashboard", "subscriptions", "settings"]);
    expect(model.state.get().screen).toBe("dashboard");
    expect(model.storage.getItem("active_sub_id")).toBe("b");
  });

  it.each([
    ["a blank address", "  "],
    ["an address that is no URL", "https://cab example"],
    // Sign-in would send the subscription address in the clear, so it never happens there.
    ["a plain-http portal on another host", "http://cab.example"],
  ])("offers no account for %s", async (_, cabinetUrl) => {
    const subs = [{ ...SUBS[0], cabinetUrl }];
    await render(new MemoryStorage({ subscriptions: JSON.stringify(subs), active_sub_id: "a" }));
    expect(navScreens("[data-testid=nav]")).toEqual(["dashboard", "subscriptions", "settings"]);
  });

  it.each([
    ["a bare host name, reached over https", "cab.example"],
    ["a plain-http portal on loopback", "http://127.0.0.1:8080"],
    ["a plain-http portal on localhost", "http://localhost:8080/panel"],
  ])("offers the account for %s", async (_, cabinetUrl) => {
    const subs = [{ ...SUBS[0], cabinetUrl }];
    await render(new MemoryStorage({ subscriptions: JSON.stringify(subs), active_sub_id: "a" }));
    expect(navScreens("[data-testid=nav]")).toEqual(["dashboard", "subscriptions", "cabinet", "settings"]);
  });

  it("renders the announcement as text and shows a changed text again", async () => {
    const model = await render(new MemoryStorage({ subscriptions: JSON.stringify(SUBS), active_sub_id: "b" }));
    const modal = q("[data-testid=announcement]");
    expect(modal?.textContent).toContain("<b>not markup</b>");
    expect(modal?.querySelector("b")).toBeNull();
    await act(async () => (modal?.querySelector("button") as HTMLButtonElement).click());
    expect(q("[data-testid=announcement]")).toBeNull();
    await act(async () =>
      patch(model, { subscriptions: [SUBS[0], { ...SUBS[1], announcement: "New text" }] }),
    );
    expect(q("[data-testid=announcement]")?.textContent).toContain("New text");
  });

  it("marks a story seen and writes stories_seen at once", async () => {
    const stories = [{ preview: "https://x.io/p1.jpg", frames: ["https://x.io/1.jpg"] }];
    const storage = new MemoryStorage({ subscriptions: JSON.stringify([{ id: "s", stories }]), active_sub_id: "s", stories_seen: "not json" });
    const model = await render(storage);
    await act(async () => patch(model, { storyIndex: 0 }));
    expect(q("[data-testid=story-viewer]")).not.toBeNull();
    expect(storage.map.get("stories_seen")).toBe('["https://x.io/p1.jpg"]');
    // Forward on the last frame of the last story closes the viewer.
    await act(async () => (q("[data-testid=story-frame]") as HTMLElement).dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 10_000 })));
    expect(q("[data-testid=story-viewer]")).toBeNull();
  });

  it("shows the welcome region with the toggles while there are no subscriptions", async () => {
    const storage = new MemoryStorage();
    await render(storage);
    expect(q("[data-screen=welcome]")).not.toBeNull();
    const toggle = () => q("[data-testid=theme-toggle]") as HTMLButtonElement;
    // Named by the table's `dark` text in the page's language, pressed while dark.
    expect([toggle().getAttribute("aria-label"), toggle().getAttribute("aria-pressed")]).toEqual(["Тёмная", "true"]);
    await act(async () => toggle().click());
    expect(document.documentElement.classList.contains("light")).toBe(true);
    expect(storage.map.get("theme")).toBe("light");
    await act(async () => (q("[data-testid=language-toggle]") as HTMLButtonElement).click());
    expect(q("[data-testid=language-toggle]")?.textContent).toBe("EN");
    expect([toggle().getAttribute("aria-label"), toggle().getAttribute("aria-pressed")]).toEqual(["Dark", "false"]);
  });
});
