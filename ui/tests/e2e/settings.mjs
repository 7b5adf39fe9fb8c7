// Browser cases of the settings screen against the fake back end: every control reaches local
// storage, the TUN application picker loads and filters, the reset keeps its keep list, and a
// refused start-at-login change leaves the switch alone.
import { DEVICE_HWID, INSTALLED_APPS } from "./settings-fixtures.mjs";

const stored = (page, keys) =>
  page.evaluate((ks) => Object.fromEntries(ks.map((k) => [k, localStorage.getItem(k)])), keys);
const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
const count = (page, sel) => page.evaluate((s) => document.querySelectorAll(s).length, sel);
const callsOf = (page, cmd) =>
  page.evaluate((c) => window.__BRINDLEMAR_CALLS__.filter((call) => call.cmd === c).length, cmd);

// Switch, its value with nothing stored.
/** @type {[string, boolean][]} */
const SWITCHES = [
  ["kill_switch", false],
  ["auto_reconnect", false],
  ["connect_on_launch", false],
  ["allow_lan", false],
  ["fragment", false],
  ["mux", false],
  ["auto_update", true],
  ["send_hwid", true],
];

// Row, option label, stored value; each row ends on its default.
const CHOICES = [
  ["ip_pref", "IPv6", "ipv6"],
  ["ip_pref", "IPv4", "ipv4"],
  ["ip_pref", "Auto", "auto"],
  ["route_domain_strategy", "AsIs", "AsIs"],
  ["route_domain_strategy", "IPOnDemand", "IPOnDemand"],
  ["route_domain_strategy", "IPIfNonMatch", "IPIfNonMatch"],
  ["ping_type", "GET", "get"],
  ["ping_type", "HEAD", "head"],
  ["ping_type", "TCP", "tcp"],
];

const RESET_TO = {
  send_hwid: "true",
  connect_on_launch: "false",
  update_on_open: "false",
  ping_on_launch: "false",
  server_sort: "none",
  allow_lan: "false",
  custom_ua: "",
  kill_switch: "false",
  auto_reconnect: "false",
  ip_pref: "auto",
  ping_type: "tcp",
  fragment: "false",
  frag_packets: "1-3",
  frag_length: "50-100",
  frag_interval: "10-20",
  mux: "false",
  auto_update: "true",
  route_global_proxy: "true",
  route_domain_strategy: "IPIfNonMatch",
  route_order: "block-proxy-direct",
  route_direct_sites: "",
  route_direct_ip: "",
  route_proxy_sites: "",
  route_proxy_ip: "",
  route_block_sites: "",
  route_block_ip: "",
};
const KEPT = {
  tunnel_mode: "tun",
  tun_only_selected: "true",
  tun_apps: '["Telegram","steam_osx"]',
  theme: "light",
  language: "en",
};

export async function settingsTests(run, page, origin) {
  const open = async (fixture) => {
    await page.goto(`${origin}/?platform=macos&fixture=${fixture}&seed=1`);
    await page.waitForSelector("[data-testid=client-app]");
  };
  const showSettings = async () => {
    await page.click("[data-testid=nav] [data-screen=settings]");
    await page.waitForSelector("[data-testid=settings]");
  };
  const radio = (row, name) => page.locator(`[data-row=${row}], [data-section=${row}]`).getByRole("radio", { name, exact: true });
  const noErrors = async (expect) =>
    expect(JSON.stringify(await page.evaluate(() => window.__BRINDLEMAR_ERRORS__)), "[]", "no script errors");

  await page.setViewportSize({ width: 1240, height: 820 });

  await run.test("settings: every control stores its value at once", async (expect) => {
    await open("settings");
    await showSettings();
    await page.waitForFunction(() => document.querySelector("[data-testid=version]")?.textContent === "3.0.5");
    await expect.poll(() => text(page, "[data-testid=hwid]"), DEVICE_HWID.slice(0, 18), "first 18 characters of the HWID");
    await expect.poll(() => text(page, "[data-testid=version-line]"), "BRINDLEMAR 3.0.5 · sing-box + xray-core", "version line");
    await expect.poll(() => text(page, "[data-row=auto_update] .bm-sub2"), "Интервал от провайдера: 12 ч", "provider interval");
    const labels = await page.evaluate(() => [...document.querySelectorAll("[data-section] > div:first-child")].map((d) => d.textContent));
    expect(JSON.stringify(labels), JSON.stringify(["РЕЖИМ ТУННЕЛЯ", "ПОДКЛЮЧЕНИЕ", "МАРШРУТИЗАЦИЯ", "АНТИ-DPI", "ПОДПИСКА", "О ПРИЛ."]), "six sections in order");
    await page.screenshot({ path: run.artifact("settings-1240-ru-dark.png"), fullPage: true });

    for (const [key, initial] of SWITCHES) {
      const sel = `[data-setting=${key}]`;
      await expect.poll(async () => (await stored(page, [key]))[key], String(initial), `${key} before`);
      await page.click(sel);
      await expect.poll(async () => (await stored(page, [key]))[key], String(!initial), `${key} after one click`);
      await expect.poll(() => page.getAttribute(sel, "aria-pressed"), String(!initial), `${key} announces its state`);
      await expect.poll(() => page.evaluate((s) => document.querySelector(s).classList.contains("on"), sel), !initial, `${key} class on`);
      await page.click(sel);
      await expect.poll(async () => (await stored(page, [key]))[key], String(initial), `${key} after two clicks`);
    }

    for (const [row, label, value] of CHOICES) {
      await radio(row, label).click();
      await expect.poll(async () => (await stored(page, [row]))[row], value, `${row} after ${label}`);
      await expect.poll(() => radio(row, label).getAttribute("aria-checked"), "true", `${label} shown as chosen`);
    }

    await radio("tunnel", "TUN (полный VPN)").click();
    await radio("tunnel", "Только выбранные").click();
    await expect.poll(async () => JSON.stringify(await stored(page, ["tunnel_mode", "tun_only_selected"])), JSON.stringify({ tunnel_mode: "tun", tun_only_selected: "true" }), "TUN, only selected");
    await radio("tunnel", "Все, кроме выбранных").click();
    await radio("tunnel", "Прокси").click();
    await expect.poll(async () => JSON.stringify(await stored(page, ["tunnel_mode", "tun_only_selected"])), JSON.stringify({ tunnel_mode: "proxy", tun_only_selected: "false" }), "proxy, all except");
    await expect.poll(() => count(page, "[data-testid=app-picker]"), 0, "no picker in proxy mode");

    await page.click("[data-theme-choice=light]");
    await page.waitForFunction(() => document.documentElement.classList.contains("light"));
    await expect.poll(async () => (await stored(page, ["theme"])).theme, "light", "theme light");
    await page.screenshot({ path: run.artifact("settings-1240-ru-light.png") });
    await page.click("[data-theme-choice=dark]");
    await expect.poll(async () => (await stored(page, ["theme"])).theme, "dark", "theme dark");

    await page.click("[data-row=language]");
    await page.waitForFunction(() => document.querySelector("[data-testid=settings] h1")?.textContent === "Settings");
    await expect.poll(async () => (await stored(page, ["language"])).language, "en", "language en");
    await expect.poll(() => text(page, "[data-row=version]"), "Version3.0.5", "version row in English");
    await page.click("[data-row=language]");
    await expect.poll(async () => (await stored(page, ["language"])).language, "ru", "language back to ru");

    await page.click("[data-setting=autostart]");
    await page.waitForSelector("[data-setting=autostart][aria-pressed=true]");
    await page.click("[data-setting=autostart]");
    await page.waitForSelector("[data-setting=autostart][aria-pressed=false]");
    await expect.poll(() => callsOf(page, "plugin:autostart|enable"), 1, "enable called once");
    await expect.poll(() => callsOf(page, "plugin:autostart|disable"), 1, "disable called once");
    await expect.poll(() => callsOf(page, "get_device_hwid"), 1, "HWID asked once at start");
    await noErrors(expect);
  });

  await run.test("settings: the application picker shows loading, then the installed applications", async (expect) => {
    await open("settings");
    // The list is held back until the loading state has been seen.
    await page.evaluate(() => {
      const transport = window.__BRINDLEMAR_TRANSPORT__;
      const inner = transport.invoke;
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      window.__RELEASE_APPS__ = /** @type {() => void} */ (/** @type {unknown} */ (release));
      transport.invoke = (cmd, args) => (cmd === "list_installed_apps" ? gate.then(() => inner(cmd, args)) : inner(cmd, args));
    });
    await showSettings();
    await radio("tunnel", "TUN (полный VPN)").click();
    await page.waitForSelector("[data-testid=apps-loading]");
    await expect.poll(() => text(page, "[data-testid=apps-loading]"), "Загрузка списка приложений…", "loading text");
    await expect.poll(() => text(page, "[data-testid=apps-count]"), "ПРИЛОЖЕНИЯ · 0", "nothing chosen");
    await page.screenshot({ path: run.artifact("settings-apps-loading.png") });

    await page.evaluate(() => window.__RELEASE_APPS__());
    await page.waitForSelector("[data-testid=apps-list] [data-exec]");
    const names = () => page.evaluate(() => [...document.querySelectorAll("[data-testid=apps-list] [data-exec]")].map((b) => b.textContent));
    await expect.poll(async () => JSON.stringify(await names()), JSON.stringify(INSTALLED_APPS.map((a) => a.name)), "every application in the back end's order");
    await expect.poll(() => page.evaluate(() => getComputedStyle(/** @type {HTMLElement} */ (document.querySelector("[data-testid=apps-list]"))).maxHeight), "224px", "list at most 14rem high");

    await page.fill("[data-testid=apps-search]", "STUDIO");
    await expect.poll(async () => JSON.stringify(await names()), JSON.stringify(["Visual Studio Code"]), "search ignores case");
    await page.fill("[data-testid=apps-search]", "te");
    await expect.poll(async () => JSON.stringify(await names()), JSON.stringify(["Steam", "Telegram"]), "search inside names");
    await page.click("[data-exec=Telegram]");
    await page.click("[data-exec=steam_osx]");
    await expect.poll(async () => (await stored(page, ["tun_apps"])).tun_apps, '["Telegram","steam_osx"]', "chosen in click order");
    await expect.poll(() => page.getAttribute("[data-exec=Telegram]", "aria-checked"), "true", "Telegram ticked");
    await expect.poll(() => text(page, "[data-testid=apps-count]"), "ПРИЛОЖЕНИЯ · 2", "two chosen");
    await page.screenshot({ path: run.artifact("settings-apps-loaded.png") });

    // The search text and the list outlive a visit to another screen.
    await page.click("[data-testid=nav] [data-screen=dashboard]");
    await showSettings();
    await expect.poll(() => page.inputValue("[data-testid=apps-search]"), "te", "search text kept");
    await page.click("[data-exec=Telegram]");
    await expect.poll(async () => (await stored(page, ["tun_apps"])).tun_apps, '["steam_osx"]', "a second click takes it out");
    await page.click("[data-testid=apps-clear]");
    await expect.poll(async () => (await stored(page, ["tun_apps"])).tun_apps, "[]", "cleared");
    await expect.poll(() => text(page, "[data-testid=apps-count]"), "ПРИЛОЖЕНИЯ · 0", "count after clearing");
    await expect.poll(() => count(page, "[data-testid=apps-clear]"), 0, "clear link gone");
    await expect.poll(() => callsOf(page, "list_installed_apps"), 1, "the list is asked for once");
    await noErrors(expect);
  });

  await run.test("settings: reset restores the defaults and keeps mode, applications, theme and language", async (expect) => {
    await open("settingsChanged");
    await showSettings();
    await page.click("[data-row=reset]");
    await page.waitForSelector("[data-testid=toast]");
    await expect.poll(() => text(page, "[data-testid=toast]"), "Settings reset", "reset toast");
    await expect.poll(async () => JSON.stringify(await stored(page, Object.keys(RESET_TO))), JSON.stringify(RESET_TO), "reset list at its defaults");
    await expect.poll(async () => JSON.stringify(await stored(page, Object.keys(KEPT))), JSON.stringify(KEPT), "keep list unchanged");
    await expect.poll(() => page.getAttribute("[data-setting=kill_switch]", "aria-pressed"), "false", "kill switch shown off");
    await expect.poll(() => radio("tunnel", "Only selected").getAttribute("aria-checked"), "true", "split choice kept on screen");
    await expect.poll(async () => (await stored(page, ["subscriptions"])).subscriptions?.includes('"home"'), true, "subscriptions kept");
    await page.screenshot({ path: run.artifact("settings-reset-en-light.png") });
    await noErrors(expect);
  });

  await run.test("settings: the narrow window at its 420 px minimum fits every row", async (expect) => {
    await page.setViewportSize({ width: 420, height: 820 });
    await open("settingsChanged");
    await page.click("[data-testid=tabbar] [data-screen=settings]");
    await page.waitForSelector("[data-testid=settings]");
    const overflow = await page.evaluate(() => {
      const root = /** @type {HTMLElement} */ (document.querySelector("[data-testid=settings]"));
      const box = root.getBoundingClientRect();
      return [...root.querySelectorAll("button, input")]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.left < box.left - 0.5 || r.right > box.right + 0.5;
        })
        .map((el) => el.textContent || el.getAttribute("data-testid"));
    });
    expect(JSON.stringify(overflow), "[]", "no control sticks out of the screen");
    await expect.poll(() => page.evaluate(() => document.documentElement.scrollWidth), 420, "no sideways scrolling");
    await page.screenshot({ path: run.artifact("settings-420-en-light.png") });
    await page.setViewportSize({ width: 1240, height: 820 });
  });

  await run.test("settings: a refused start-at-login change keeps the switch off", async (expect) => {
    await open("settingsNoAutostart");
    await showSettings();
    await page.click("[data-setting=autostart]");
    await page.waitForSelector("[data-testid=toast]");
    await expect.poll(() => text(page, "[data-testid=toast]"), "Не удалось изменить автозапуск", "error toast");
    await expect.poll(() => page.getAttribute("[data-setting=autostart]", "aria-pressed"), "false", "switch still off");
    await page.screenshot({ path: run.artifact("settings-autostart-refused.png") });
  });
}
