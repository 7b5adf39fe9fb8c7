import { MotionGlobalConfig } from "framer-motion";
import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { ClientApp } from "../../src/ClientApp";
import { getToast, hideToast } from "../../src/lib/toast";
import { createAppModel, type AppModel } from "../../src/state/app";
import { MemoryStorage } from "./memory-storage";
import { mountEach } from "./react-root";

MotionGlobalConfig.skipAnimations = true;

const view = mountEach(() => {
  delete window.__BRINDLEMAR_TRANSPORT__;
  document.documentElement.className = "";
});

const URL = "https://provider.example/sub";
const BODY = "vless://3f1c2a9e-7b4d-4e21-9a55-0c8d6e2f4b11@de.example:443?security=tls#Berlin";

const q = (sel: string) => view.container.querySelector(sel);

/** The real services over a scripted back end: only the subscription fetch matters here. */
function backEnd(fetchAnswer: () => Promise<unknown>) {
  const fetched: unknown[] = [];
  window.__BRINDLEMAR_TRANSPORT__ = {
    invoke: (cmd, args) => {
      if (cmd === "fetch_subscription_native") {
        fetched.push(args);
        return fetchAnswer();
      }
      if (cmd === "plugin:event|listen") return Promise.resolve(1);
      return Promise.resolve(null);
    },
  };
  return fetched;
}

async function renderEmpty(): Promise<AppModel> {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1240 });
  window.history.replaceState(null, "", "/?platform=macos");
  const model = createAppModel(new MemoryStorage(), 1240);
  await act(async () => view.root.render(<ClientApp model={model} />));
  return model;
}

async function typeAndEnter(text: string) {
  const field = q("[data-testid=import-field]") as HTMLInputElement;
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => {
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

beforeEach(() => hideToast());

describe("the first subscription", () => {
  it("an address entered on the welcome screen becomes the active subscription and the frame replaces the screen", async () => {
    const fetched = backEnd(() => Promise.resolve({ body: BODY, profile_title: "Nordlicht" }));
    const model = await renderEmpty();
    expect(q("[data-screen=welcome]")).not.toBeNull();
    await typeAndEnter(URL);
    expect(fetched).toEqual([{ url: URL, sendHwid: true, userAgent: "" }]);
    const s = model.state.get();
    expect(s.subscriptions.map((r) => [r.url, r.profileTitle])).toEqual([[URL, "Nordlicht"]]);
    expect(s.activeSubId).toBe(s.subscriptions[0].id);
    expect(s.importText).toBe("");
    expect(q("[data-screen=welcome]")).toBeNull();
    expect(q("[data-testid=sub-card-name]")?.textContent).toBe("Nordlicht");

    // The frame's own import sheet takes the next address.
    await act(async () => model.state.set((prev) => ({ ...prev, importOpen: true, importText: "https://other.example/sub" })));
    const submit = document.querySelector<HTMLButtonElement>("[data-testid=import-submit]");
    expect(submit?.disabled).toBe(false);
  });

  it("a failed fetch keeps the welcome screen and the entered text and shows the back end's message", async () => {
    backEnd(() => Promise.reject("Subscription server returned 403"));
    const model = await renderEmpty();
    await typeAndEnter(URL);
    expect(model.state.get().subscriptions).toEqual([]);
    expect((q("[data-testid=import-field]") as HTMLInputElement).value).toBe(URL);
    expect(getToast()).toEqual({ text: "Subscription server returned 403", kind: "error" });
  });
});
