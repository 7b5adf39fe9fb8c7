import { MotionGlobalConfig } from "framer-motion";
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { ClientApp } from "../../src/ClientApp";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { createAppModel, type AppModel } from "../../src/state/app";
import { MemoryStorage } from "./memory-storage";
import { mountEach } from "./react-root";

MotionGlobalConfig.skipAnimations = true;

// A fault in one screen: the settings screen throws as it renders.
vi.mock("../../src/screens/SettingsScreen", () => ({
  SettingsScreen: () => {
    throw new Error("settings screen fault");
  },
}));

const view = mountEach(() => {
  document.documentElement.className = "";
});

const SUBS: SubscriptionRecord[] = [
  { id: "a", url: "https://a.example/sub", addedAt: 1, profileTitle: "Alpha", nodes: [{ id: "0", name: "Vienna", type: "vless", address: "v.example", port: 443, rawLink: "vless://u@v.example:443" }] },
];

const q = (sel: string) => view.container.querySelector(sel);

async function render(language: string): Promise<AppModel> {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1240 });
  window.history.replaceState(null, "", "/?platform=macos");
  const model = createAppModel(new MemoryStorage({ subscriptions: JSON.stringify(SUBS), active_sub_id: "a", language }), 1240);
  await act(async () => view.root.render(<ClientApp model={model} />));
  return model;
}

async function open(screen: string): Promise<void> {
  await act(async () => (q(`[data-testid=nav] [data-screen=${screen}]`) as HTMLButtonElement).click());
  await vi.waitFor(() => expect(q(`[data-testid=screen][data-screen=${screen}]`)).not.toBeNull());
}

describe("a screen that fails to render", () => {
  it.each([
    { language: "ru", text: "Не удалось показать этот экран" },
    { language: "en", text: "Couldn't show this screen" },
  ])("shows its own error ($language); the frame, the other screens and the connection go on", async ({ language, text }) => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const model = await render(language);
    await open("settings");
    await vi.waitFor(() => expect(q("[data-testid=screen-error]")?.textContent).toBe(text));
    expect(q("[data-testid=client-app]")).not.toBeNull();
    expect(q("[data-testid=nav]")).not.toBeNull();

    await open("dashboard");
    expect(q("[data-testid=screen-error]")).toBeNull();
    await act(async () => (q("[data-testid=orb]") as HTMLButtonElement).click());
    await vi.waitFor(() => expect(model.state.get().status).not.toBe("disconnected"));
    quiet.mockRestore();
  });
});
