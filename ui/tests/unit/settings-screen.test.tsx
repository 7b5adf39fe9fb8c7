import { MotionGlobalConfig } from "framer-motion";
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { getToast, hideToast } from "../../src/lib/toast";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { SettingsScreen } from "../../src/screens/SettingsScreen";
import { autoUpdateHint, hwidPreview, matchingApps, toggleApp } from "../../src/screens/settingsView";
import { makeTranslate } from "../../src/i18n/strings";
import { readDeviceInfo } from "../../src/device/deviceInfo";
import { readAutostart, setAutostart } from "../../src/device/startAtLogin";
import { createAppModel, patch, type AppModel, type InstalledApp } from "../../src/state/app";
import { MemoryStorage } from "./memory-storage";
import { mountEach } from "./react-root";

MotionGlobalConfig.skipAnimations = true;

const APPS: InstalledApp[] = [
  { name: "Safari", exec: "Safari", bundle_id: "com.apple.Safari", path: "/Applications/Safari.app" },
  { name: "Telegram Desktop", exec: "Telegram", bundle_id: "", path: "/Applications/Telegram.app" },
  { name: "Visual Studio Code", exec: "Electron", bundle_id: "com.microsoft.VSCode", path: "/Applications/Visual Studio Code.app" },
];

describe("settings screen rules", () => {
  it.each([
    ["", ["Safari", "Telegram Desktop", "Visual Studio Code"]],
    ["safari", ["Safari"]],
    ["STUDIO", ["Visual Studio Code"]],
    ["e", ["Telegram Desktop", "Visual Studio Code"]],
    ["chrome", []],
  ])("search %j shows %j", (search, names) => {
    expect(matchingApps(APPS, search).map((a) => a.name)).toEqual(names);
  });

  it.each([
    [[], "Safari", ["Safari"]],
    [["Telegram"], "Safari", ["Telegram", "Safari"]],
    [["Safari", "Telegram", "Electron"], "Telegram", ["Safari", "Electron"]],
  ])("toggling in %j the app %s gives %j", (chosen, exec, expected) => {
    expect(toggleApp(chosen, exec)).toEqual(expected);
  });

  it("shows exactly 18 characters of a longer HWID and the whole of a shorter one", () => {
    expect(hwidPreview("0123456789abcdefghijklmnop")).toBe("0123456789abcdefgh");
    expect(hwidPreview("short")).toBe("short");
  });

  it.each([
    [12, "ru", "Интервал от провайдера: 12 ч"],
    [24, "en", "Interval from provider: 24 h"],
    [null, "en", undefined],
    [undefined, "ru", undefined],
  ])("the auto-update hint for an interval of %j (%s)", (interval, language, hint) => {
    expect(autoUpdateHint(makeTranslate(language), interval)).toBe(hint);
  });
});

function model(stored: Record<string, string> = {}): { app: AppModel; storage: MemoryStorage } {
  const storage = new MemoryStorage(stored);
  const app = createAppModel(storage, 1240);
  app.settings.completeRead();
  return { app, storage };
}

describe("start at login and the device facts", () => {
  afterEach(() => hideToast());

  it.each([
    [true, "plugin:autostart|enable"],
    [false, "plugin:autostart|disable"],
  ])("switching to %s calls %s and takes the value", async (on, cmd) => {
    const { app } = model();
    patch(app, { autostart: !on });
    const invoke = vi.fn(async () => null);
    await setAutostart(app, on, invoke);
    expect(invoke).toHaveBeenCalledWith(cmd);
    expect(app.state.get().autostart).toBe(on);
    expect(getToast().text).toBeNull();
  });

  it.each([
    ["ru", "Не удалось изменить автозапуск"],
    ["en", "Couldn't change autostart"],
  ])("a refused change keeps the switch and shows the %s error", async (language, text) => {
    const { app } = model({ language });
    await setAutostart(app, true, async () => {
      throw "launch agent refused";
    });
    expect(app.state.get().autostart).toBe(false);
    expect(getToast()).toEqual({ text, kind: "error" });
  });

  it("reads the start-at-login state, the HWID and the version; failures keep the defaults", async () => {
    const { app } = model();
    const answers: Record<string, unknown> = { "plugin:autostart|is_enabled": true, get_device_hwid: "HW-1", "plugin:app|version": "3.0.5" };
    await readAutostart(app, async (cmd) => answers[cmd]);
    await readDeviceInfo(app, async (cmd) => answers[cmd]);
    expect(app.state.get()).toMatchObject({ autostart: true, deviceHwid: "HW-1", appVersion: "3.0.5" });

    const failed = model().app;
    const refuse = async () => {
      throw "no shell";
    };
    await readAutostart(failed, refuse);
    await readDeviceInfo(failed, refuse);
    expect(failed.state.get()).toMatchObject({ autostart: false, deviceHwid: "", appVersion: "1.0.0" });
  });
});

describe("SettingsScreen", () => {
  const view = mountEach(() => hideToast());

  const q = <T extends Element = HTMLElement>(sel: string) => view.container.querySelector<T>(sel);
  const click = async (el: Element | null) => {
    expect(el).not.toBeNull();
    await act(async () => (el as HTMLElement).click());
  };
  const radio = (label: string) =>
    [...view.container.querySelectorAll("[role=radio]")].find((b) => b.textContent === label) ?? null;
  const shownApps = () => [...view.container.querySelectorAll("[data-testid=apps-list] [data-exec]")].map((b) => b.textContent);

  async function show(stored: Record<string, string> = {}) {
    const made = model(stored);
    await act(async () => view.root.render(<SettingsScreen app={made.app} />));
    return made;
  }

  it("the picker waits for the list, then filters, ticks and clears", async () => {
    const { app, storage } = await show({ language: "en" });
    expect(q("[data-testid=app-picker]")).toBeNull();
    await click(radio("TUN (full VPN)"));
    expect(storage.map.get("tunnel_mode")).toBe("tun");
    expect(q("[data-testid=apps-loading]")?.textContent).toBe("Loading app list…");

    await act(async () => patch(app, { installedApps: APPS }));
    expect(q("[data-testid=apps-loading]")).toBeNull();
    expect(shownApps()).toEqual(["Safari", "Telegram Desktop", "Visual Studio Code"]);

    const search = q<HTMLInputElement>("[data-testid=apps-search]");
    await act(async () => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
      setValue?.call(search, "visual");
      search?.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(shownApps()).toEqual(["Visual Studio Code"]);
    await click(q("[data-exec=Electron]"));
    await act(async () => patch(app, { appSearch: "" }));
    await click(q("[data-exec=Telegram]"));
    expect(storage.map.get("tun_apps")).toBe('["Electron","Telegram"]');
    expect(q("[data-exec=Telegram]")?.getAttribute("aria-checked")).toBe("true");
    expect(q("[data-testid=apps-count]")?.textContent).toBe("APPS · 2");

    await click(q("[data-testid=apps-clear]"));
    expect(storage.map.get("tun_apps")).toBe("[]");
    expect(q("[data-testid=apps-count]")?.textContent).toBe("APPS · 0");
    expect(q("[data-testid=apps-clear]")).toBeNull();
    expect(q("[data-exec=Telegram]")?.getAttribute("aria-checked")).toBe("false");
  });

  it("the split choice sets tun_only_selected exactly for 'only'", async () => {
    const { storage } = await show({ language: "en", tunnel_mode: "tun" });
    await click(radio("Only selected"));
    expect(storage.map.get("tun_only_selected")).toBe("true");
    expect(q("[data-testid=split]")?.textContent).toContain("Only the checked apps go through the VPN");
    await click(radio("All except selected"));
    expect(storage.map.get("tun_only_selected")).toBe("false");
  });

  it.each([
    { platform: "linux", language: "ru", says: "через polkit (нужны пакет pkexec и агент polkit рабочего стола)" },
    { platform: "linux", language: "en", says: "through polkit (needs the pkexec package and your desktop's polkit agent)" },
    { platform: "macos", language: "ru", says: "(macOS/Windows)" },
    { platform: "windows", language: "en", says: "(macOS/Windows)" },
  ])("the TUN hint on $platform in $language names the platform's prompt", async ({ platform, language, says }) => {
    const { app } = await show({ language, tunnel_mode: "tun" });
    await act(async () => patch(app, { platform }));
    const hint = q("[data-testid=mode-hint]")?.textContent ?? "";
    expect(hint).toContain(says);
    expect(hint.includes("macOS/Windows")).toBe(platform !== "linux");
  });

  it("hides the tunnel section and the start-at-login row on mobile platforms", async () => {
    const { app } = await show();
    await act(async () => patch(app, { platform: "android" }));
    expect(q("[data-section=tunnel]")).toBeNull();
    expect(q("[data-row=autostart]")).toBeNull();
    expect(q("[data-row=kill_switch]")).not.toBeNull();
  });

  it("drops the theme row while a provider theme is active and keeps the stored theme", async () => {
    const subs: SubscriptionRecord[] = [
      { id: "p", url: "", addedAt: 1, nodes: [], theme: "ocean" },
      { id: "q", url: "", addedAt: 2, nodes: [], updateInterval: 12 },
    ];
    const { app, storage } = await show({ theme: "light", subscriptions: JSON.stringify(subs), active_sub_id: "p" });
    expect(q("[data-row=theme]")).toBeNull();
    await act(async () => patch(app, { activeSubId: "q" }));
    expect(q("[data-row=theme] [aria-pressed=true]")?.textContent).toBe("Светлая");
    expect(q("[data-row=auto_update]")?.textContent).toContain("Интервал от провайдера: 12 ч");
    await click(q("[data-theme-choice=dark]"));
    expect(storage.map.get("theme")).toBe("dark");
  });

  it("shows the HWID's first 18 characters, the version, and switches the language from its row", async () => {
    const { app, storage } = await show();
    expect(q("[data-testid=hwid]")).toBeNull();
    await act(async () => patch(app, { deviceHwid: "ABCDEFGHIJKLMNOPQRSTUVWXYZ", appVersion: "3.0.5" }));
    expect(q("[data-testid=hwid]")?.textContent).toBe("ABCDEFGHIJKLMNOPQR");
    expect(q("[data-testid=version]")?.textContent).toBe("3.0.5");
    expect(q("[data-testid=version-line]")?.textContent).toBe("BRINDLEMAR 3.0.5 · sing-box + xray-core");
    expect(q("[data-row=language]")?.textContent).toContain("Русский");
    await click(q("[data-row=language]"));
    expect(storage.map.get("language")).toBe("en");
    expect(q("[data-row=language]")?.textContent).toContain("English");
    expect(q("[data-row=version]")?.textContent).toContain("Version");
  });

  it("reset restores the defaults, keeps the TUN choice, theme and language, and says so", async () => {
    const kept = { tunnel_mode: "tun", tun_only_selected: "true", tun_apps: '["Safari"]', theme: "light", language: "en" };
    const changed = { kill_switch: "true", ping_type: "head", route_domain_strategy: "AsIs", route_direct_sites: "a.example", custom_ua: "UA/1", auto_update: "false" };
    const { storage } = await show({ ...kept, ...changed });
    await click(q("[data-row=reset]"));
    for (const [key, value] of Object.entries(kept)) expect(storage.map.get(key), key).toBe(value);
    expect(Object.fromEntries(Object.keys(changed).map((k) => [k, storage.map.get(k)]))).toEqual({
      kill_switch: "false",
      ping_type: "tcp",
      route_domain_strategy: "IPIfNonMatch",
      route_direct_sites: "",
      custom_ua: "",
      auto_update: "true",
    });
    expect(getToast()).toEqual({ text: "Settings reset", kind: "info" });
  });
});
