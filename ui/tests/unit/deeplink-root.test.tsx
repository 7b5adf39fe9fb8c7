import { MotionGlobalConfig } from "framer-motion";
import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { ClientApp } from "../../src/ClientApp";
import type { DeepLinkActions } from "../../src/deeplink/wiring";
import type { InvokeArgs } from "../../src/lib/bridge";
import { createAppModel } from "../../src/state/app";
import { actionSpies } from "./deeplink-spies";
import { MemoryStorage } from "./memory-storage";
import { mountEach } from "./react-root";

MotionGlobalConfig.skipAnimations = true;

const view = mountEach(() => {
  delete window.__BRINDLEMAR_TRANSPORT__;
});

let calls: [string, InvokeArgs][];
let linkHandler: number | null;
let tunnelRunning = false;

async function render(actions: DeepLinkActions, platform = "linux") {
  window.history.replaceState(null, "", `/?platform=${platform}`);
  const model = createAppModel(new MemoryStorage(), 1240);
  await act(async () => view.root.render(<ClientApp model={model} deepLinks={actions} />));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
}

/** The shell delivers links as it does when the system opens them. */
async function open(...urls: string[]) {
  expect(linkHandler).not.toBeNull();
  await act(async () => {
    window.__BRINDLEMAR_IPC__?.runCallback(linkHandler!, { event: "deep-link://new-url", id: 1, payload: urls });
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const sheet = () => view.container.querySelector('[data-testid="deeplink-consent"]');
const detail = () => view.container.querySelector('[data-testid="deeplink-consent-detail"]')?.textContent;
const button = (label: string) => [...(sheet()?.querySelectorAll("button") ?? [])].find((b) => b.textContent === label)!;
const windowCalls = () => calls.filter(([cmd]) => cmd.startsWith("plugin:window|")).map(([cmd]) => cmd);

beforeEach(() => {
  calls = [];
  linkHandler = null;
  window.__BRINDLEMAR_TRANSPORT__ = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === "plugin:event|listen") {
        if (args.event === "deep-link://new-url") linkHandler = args.handler as number;
        return 7;
      }
      if (cmd === "get_platform") return "linux";
      if (cmd === "plugin:deep-link|get_current") return null;
      if (cmd.startsWith("plugin:window|")) return null;
      if (cmd === "plugin:vpn|vpn_status") return { running: tunnelRunning };
      throw `Command ${cmd} not found`;
    },
  };
});

describe("deep links in the running interface", () => {
  it("asks before adding a subscription, brings the window forward, and adds only once allowed", async () => {
    const actions = actionSpies();
    await render(actions);
    await open("brindlemar://sub/https//p.example/s/1");

    expect(detail()).toBe("https://p.example/s/1");
    expect(windowCalls()).toEqual(["plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus"]);
    expect(actions.addSubscription).not.toHaveBeenCalled();

    await act(async () => button("Разрешить").click());
    expect(actions.addSubscription).toHaveBeenCalledWith("https://p.example/s/1", true);
    expect(sheet()).toBeNull();
  });

  it("asks before importing routing and imports nothing when refused; questions come one at a time", async () => {
    const actions = actionSpies();
    await render(actions);
    await open("brindlemar://routing/onadd/eyJ9", "brindlemar://routing/off");

    expect(detail()).toBe("eyJ9");
    await act(async () => button("Отмена").click());
    expect(actions.importRoutingProfile).not.toHaveBeenCalled();

    expect(sheet()?.textContent).toContain("Сбросить правила маршрутизации?");
    await act(async () => button("Разрешить").click());
    expect(actions.resetRouting).toHaveBeenCalledTimes(1);
    expect(actions.importRoutingProfile).not.toHaveBeenCalled();
    expect(sheet()).toBeNull();
  });

  it("disconnects at once without a question or the window", async () => {
    const actions = actionSpies();
    await render(actions);
    await open("brindlemar://disconnect", "https://not-ours.example");
    expect(actions.stopConnection).toHaveBeenCalledTimes(1);
    expect(sheet()).toBeNull();
    expect(windowCalls()).toEqual([]);
  });

  it.each([
    [true, "stopConnection"],
    [false, "startConnection"],
  ] as const)("on ?platform=android a toggle asks the tunnel first (running: %s)", async (running, expected) => {
    tunnelRunning = running;
    const actions = actionSpies();
    await render(actions, "android");
    await open("brindlemar://toggle");
    expect(calls.some(([cmd]) => cmd === "plugin:vpn|vpn_status")).toBe(true);
    expect(actions[expected]).toHaveBeenCalledTimes(1);
    expect(actions.toggleConnection).not.toHaveBeenCalled();
  });
});
