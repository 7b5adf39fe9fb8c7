// The built interface in Debian's Chromium, headless, against the fake back end.
// Usage: node tests/e2e/chromium.mjs [artifact-dir]
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { accountTests } from "./account.mjs";
import { bundleTests } from "./bundle.mjs";
import { chromeTests } from "./chrome.mjs";
import { PRESETS } from "./fixtures.mjs";
import { createRun } from "./harness.mjs";
import { keyboardTests } from "./keyboard.mjs";
import { frameProbeFn, wideFrameChecks } from "./probe.mjs";
import { screenTests } from "./screens.mjs";
import { serverListTests } from "./server-list.mjs";
import { settingsLookTests } from "./settings-look.mjs";
import { settingsTests } from "./settings.mjs";
import { startServer } from "./server.mjs";
import { visualTests } from "./visual.mjs";
import { textTests } from "./texts.mjs";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const outDir = path.resolve(process.argv[2] ?? path.join(uiDir, "../build/test-logs/e2e-chromium"));
const run = createRun("chromium", outDir);
const server = await startServer(path.join(uiDir, "dist"));
const profile = mkdtempSync(path.join(os.tmpdir(), "bm-chromium-"));

const hex = (c) => {
  const n = parseInt(c.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
};

let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 1240, height: 820 },
    locale: "ru-RU",
    timezoneId: "UTC",
    reducedMotion: "reduce",
  });
  // The page takes a machine of four cores or fewer for a weak one and turns its effects off; the
  // runs check the full look, whatever machine they run on.
  await context.addInitScript(() => Object.defineProperty(Navigator.prototype, "hardwareConcurrency", { get: () => 8 }));
  const page = context.pages()[0] ?? (await context.newPage());
  // Every wait is for a state the page reports; on a machine busy with other work it comes late.
  page.setDefaultTimeout(60_000);
  const open = async (fixture, extra = "") => {
    await page.goto(`${server.origin}/?platform=macos&fixture=${fixture}&seed=1${extra}`);
    await page.waitForSelector("[data-testid=client-app]");
    await page.waitForFunction(() => document.body.dataset.status !== undefined);
  };
  const probe = () => page.evaluate(frameProbeFn);
  // Colours settle a frame after the change that causes them; poll instead of sleeping.
  const probeUntil = async (ready) => {
    let p = await probe();
    for (let i = 0; i < 50 && !ready(p); i += 1) {
      await page.waitForTimeout(50);
      p = await probe();
    }
    return p;
  };

  await run.test("wide frame at 1240 x 820", async (expect) => {
    await open("frame");
    await page.waitForFunction(() => /** @type {HTMLImageElement | null} */ (document.querySelector("[data-testid=sidebar] img"))?.complete);
    const p = await probe();
    wideFrameChecks(p, expect);
    expect(p.innerWidth, 1240, "viewport width");
    await page.screenshot({ path: run.artifact("wide-1240.png") });
  });

  await run.test("stored settings survive the start", async (expect) => {
    const stored = await page.evaluate(() => ({
      kill_switch: localStorage.getItem("kill_switch"),
      route_order: localStorage.getItem("route_order"),
      ping_type: localStorage.getItem("ping_type"),
      auto_update: localStorage.getItem("auto_update"),
    }));
    expect(JSON.stringify(stored), JSON.stringify({ kill_switch: "true", route_order: "direct-block-proxy", ping_type: "head", auto_update: "true" }), "local storage after the first write pass");
  });

  await run.test("900 px is wide, 899 px is the narrow frame with the tab bar", async (expect) => {
    await page.setViewportSize({ width: 900, height: 820 });
    await page.waitForSelector("[data-layout=wide]");
    expect((await probe()).layout, "wide", "layout at 900");
    await page.setViewportSize({ width: 899, height: 820 });
    await page.waitForSelector("[data-layout=narrow]");
    const p = await probe();
    expect(p.layout, "narrow", "layout at 899");
    expect(p.sidebar, null, "no sidebar");
    expect(p.topbar, null, "no top bar");
    expect(p.tabbar?.x, 16, "tab bar left inset");
    expect(p.tabbar?.right, 16, "tab bar right inset");
    expect(p.tabbar?.bottom, 8, "tab bar bottom inset");
    expect(JSON.stringify(p.nav), JSON.stringify(["Подключение", "Подписки", "Настройки"]), "tab labels");
    expect(p.dragStrip?.height, 30, "drag strip height");
    expect(p.dragStripAttr, "true", "drag strip is a drag region");
    expect(p.mainPaddingBottom, "88px", "room for the tab bar");
    await page.screenshot({ path: run.artifact("narrow-899.png") });
    await page.setViewportSize({ width: 1240, height: 820 });
    await page.waitForSelector("[data-layout=wide]");
  });

  await run.test("window buttons and the context menu by platform", async (expect) => {
    for (const platform of ["windows", "macos"]) {
      await page.goto(`${server.origin}/?platform=${platform}&fixture=frame&seed=1`);
      await page.waitForSelector("[data-layout=wide]");
      // The frame's look settles with the page's first data: its status, then the brand image.
      await page.waitForFunction(() => document.body.dataset.status !== undefined);
      await page.waitForFunction(() => /** @type {HTMLImageElement | null} */ (document.querySelector("[data-testid=sidebar] img"))?.complete);
      const bar = await page.evaluate(() => {
        const top = /** @type {HTMLElement} */ (document.querySelector("[data-testid=topbar]"));
        const title = /** @type {HTMLElement} */ (top.querySelector(".bmd-ttitle")).getBoundingClientRect();
        const buttons = [...top.querySelectorAll("button")].map((b) => {
          const r = b.getBoundingClientRect();
          return { name: b.getAttribute("aria-label"), tip: b.title, x: r.left, width: r.width, height: r.height, right: window.innerWidth - r.right };
        });
        return { titleX: title.left, inner: top.clientHeight, paddingLeft: getComputedStyle(top).paddingLeft, buttons };
      });
      if (platform === "macos") {
        expect(bar.paddingLeft, "78px", "macOS: room for the system's buttons");
        expect(bar.buttons.length, 0, "macOS: no buttons of our own");
        continue;
      }
      expect(bar.paddingLeft, "16px", "windows: no blank gap before the title");
      expect(bar.titleX, 16, "windows: title at the left edge");
      expect(JSON.stringify(bar.buttons.map((b) => [b.name, b.tip])), JSON.stringify([["Minimize", "Свернуть"], ["Maximize", "Развернуть"], ["Close", "Закрыть"]]), "windows: three buttons");
      // As high as the bar above its divider line.
      expect(JSON.stringify(bar.buttons.map((b) => [b.width, b.height])), JSON.stringify(Array(3).fill([46, bar.inner])), "windows: 46 px wide, the bar's height");
      expect(bar.buttons[2]?.right, 0, "windows: at the right end of the bar");
      const before = await page.evaluate(() => window.__BRINDLEMAR_CALLS__.length);
      const windowCalls = () => page.evaluate((n) => JSON.stringify(window.__BRINDLEMAR_CALLS__.slice(n).map((c) => c.cmd).filter((c) => c.startsWith("plugin:window|"))), before);
      for (const name of ["Minimize", "Maximize", "Close"]) await page.click(`[data-testid=topbar] button[aria-label=${name}]`);
      // A button's command reaches the back end after the click has returned.
      await expect.poll(windowCalls, JSON.stringify(["plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close"]), "windows: the buttons act on the window");
      const menus = await page.evaluate(() => {
        const field = document.createElement("input");
        document.body.append(field);
        const press = (el) => {
          const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
          el.dispatchEvent(e);
          return e.defaultPrevented;
        };
        const result = { bar: press(document.querySelector("[data-testid=topbar]")), field: press(field) };
        field.remove();
        return result;
      });
      expect(JSON.stringify(menus), JSON.stringify({ bar: true, field: false }), "windows: the web view's menu only in text fields");
      await page.screenshot({ path: run.artifact("wide-windows.png") });
    }
  });

  for (const [name, { accent, accent2, bg, bgDeep }] of Object.entries(PRESETS)) {
    await run.test(`provider preset ${name}`, async (expect) => {
      await page.click(`[data-sub=preset-${name}]`);
      const p = await probeUntil((q) => q.accent === accent && q.bodyBg === hex(bg));
      expect(p.accent, accent, "computed --accent");
      expect(p.themed, true, "body data-themed");
      expect(p.bodyBg, hex(bg), "body background from the preset");
      const vars = await page.evaluate(() => {
        const style = getComputedStyle(document.documentElement);
        return [style.getPropertyValue("--accent-2").trim(), style.getPropertyValue("--bg-deep").trim()];
      });
      expect(JSON.stringify(vars), JSON.stringify([accent2, bgDeep]), "computed --accent-2 and --bg-deep");
      const activeIcon = await page.evaluate(() => getComputedStyle(/** @type {HTMLElement} */ (document.querySelector(".bmd-ni.act svg"))).color);
      expect(activeIcon, hex(accent), "active navigation icon in the accent");
      expect(p.nav.length, name === "ocean" ? 4 : 3, "account item only with a portal");
      await page.screenshot({ path: run.artifact(`preset-${name}.png`) });
    });
  }

  await run.test("invalid provider colours and image addresses are refused", async (expect) => {
    await page.click("[data-sub=hostile]");
    const p = await probeUntil((q) => q.themed && q.bodyBg === "rgb(13, 15, 19)");
    expect(p.inlineAccent, "", "no inline accent");
    expect(p.accent, "#4f7dff", "default accent stays");
    expect(p.bgImage, false, "no background image");
    expect(p.bodyBg, "rgb(13, 15, 19)", "default background");
    await page.click("[data-sub=plain]");
    await page.waitForFunction(() => !document.body.hasAttribute("data-themed"));
    expect((await probe()).inlineAccent, "", "plain subscription clears the theme");
  });

  await run.test("theme toggle sets html.light and keeps it across a reload", async (expect) => {
    await open("welcome");
    expect((await probe()).htmlClasses.includes("light"), false, "dark at first");
    await page.click("[data-testid=theme-toggle]");
    await page.waitForFunction(() => document.documentElement.classList.contains("light"));
    let p = await probeUntil((q) => q.bodyBg === "rgb(243, 245, 249)");
    expect(p.bodyBg, "rgb(243, 245, 249)", "light body background");
    await page.screenshot({ path: run.artifact("welcome-light.png") });
    await page.goto(`${server.origin}/?platform=macos&fixture=welcome`);
    await page.waitForSelector("[data-testid=client-app]");
    await page.waitForFunction(() => document.documentElement.classList.contains("light")).catch(() => undefined);
    p = await probe();
    expect(p.htmlClasses.includes("light"), true, "light after reload");
    expect(await page.evaluate(() => localStorage.getItem("theme")), "light", "stored theme");
  });

  await run.test("flags: Debian's colour emoji font draws them, so no letter badge stands in", async (expect) => {
    await open("frame");
    const m = await page.evaluate(() => {
      const c = /** @type {CanvasRenderingContext2D} */ (document.createElement("canvas").getContext("2d"));
      c.font = `32px ${getComputedStyle(document.body).fontFamily}`;
      return { pair: c.measureText("\u{1F1E9}\u{1F1EA}").width, letter: c.measureText("\u{1F1E9}").width };
    });
    expect(m.pair > 0 && m.pair < m.letter * 1.5, true, `one glyph for the pair (${m.pair} against ${m.letter})`);
    expect(await page.evaluate(() => document.querySelectorAll("[data-flag-badge]").length), 0, "no badges");
  });

  await serverListTests(run, page, server.origin);
  await screenTests(run, page, server.origin);
  await settingsTests(run, page, server.origin);
  await settingsLookTests(run, page, server.origin);
  await accountTests(run, page, server.origin);
  await textTests(run, page, server.origin);
  await keyboardTests(run, page, server.origin);
  await chromeTests(run, page, server.origin);
  await visualTests(run, page, server.origin);
  await bundleTests(run, path.join(uiDir, "dist"));
} catch (error) {
  await run.test("browser run", () => {
    throw error;
  });
} finally {
  await context?.close().catch(() => undefined);
  await server.close();
  rmSync(profile, { recursive: true, force: true });
}

const { failed } = run.finish();
process.exit(failed ? 1 : 0);
