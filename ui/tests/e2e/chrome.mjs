// The window chrome the page draws by platform, from the very first frame of a start: Linux keeps
// the window manager's frame (no second title, no window buttons of the page's own), a platform
// without one gets the buttons, macOS keeps its own. Run at both window sizes, in both languages
// and both themes.

const SIZES = [
  { width: 1240, height: 820, wide: true },
  { width: 420, height: 640, wide: false },
];
const TIPS = {
  ru: ["Свернуть", "Развернуть", "Закрыть"],
  en: ["Minimize", "Maximize", "Close"],
};
// Linux learns its platform from the shell (answered late by the fixture); the others from the
// page address.
const PLATFORMS = [
  { platform: "linux", query: "", topBar: false, buttons: false, dragStrip: false },
  { platform: "windows", query: "&platform=windows", topBar: true, buttons: true, dragStrip: false },
  { platform: "macos", query: "&platform=macos", topBar: true, buttons: false, dragStrip: true },
];

/** Recorded by an init script at the first change that puts content into #root, before that
 *  content is ever painted. */
function recordFirstFrame() {
  const w = /** @type {any} */ (window);
  w.__FIRST_FRAME__ = null;
  const chrome = () => ({
    layout: document.querySelector("[data-layout]")?.getAttribute("data-layout") ?? null,
    topBar: document.querySelector("[data-testid=topbar]") !== null,
    title: document.querySelector(".bmd-ttitle")?.textContent ?? null,
    buttons: [...document.querySelectorAll(".bmd-wc")].map((b) => [b.getAttribute("aria-label"), b.getAttribute("title")]),
    dragStrip: document.querySelector("[data-testid=drag-strip]") !== null,
    light: document.documentElement.classList.contains("light"),
    pro: document.documentElement.classList.contains("pro"),
  });
  w.__CHROME__ = chrome;
  new MutationObserver((_changes, observer) => {
    if (w.__FIRST_FRAME__ || !document.getElementById("root")?.firstElementChild) return;
    w.__FIRST_FRAME__ = chrome();
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

export async function chromeTests(run, page, origin) {
  await page.context().addInitScript(recordFirstFrame);
  for (const size of SIZES) {
    for (const language of ["ru", "en"]) {
      for (const theme of ["dark", "light"]) {
        for (const p of PLATFORMS) {
          await run.test(`chrome at ${size.width} x ${size.height}, ${language}, ${theme}, on ${p.platform}`, async (expect) => {
            await page.setViewportSize({ width: size.width, height: size.height });
            await page.goto(`${origin}/?fixture=chrome&seed=1${p.query}`);
            await page.evaluate(([l, t]) => {
              localStorage.setItem("language", l);
              localStorage.setItem("theme", t);
            }, [language, theme]);
            // The stored choices are read by a fresh start, as after a restart.
            await page.goto(`${origin}/?fixture=chrome${p.query}`);
            await page.waitForSelector(`[data-layout=${size.wide ? "wide" : "narrow"}]`);
            const first = await page.evaluate(() => /** @type {any} */ (window).__FIRST_FRAME__);
            const now = await page.evaluate(() => /** @type {any} */ (window).__CHROME__());
            const wantButtons = p.buttons && size.wide ? TIPS.en.map((name, i) => [name, TIPS[language][i]]) : [];
            for (const [when, seen] of [["first frame", first], ["settled", now]]) {
              expect(seen?.layout, size.wide ? "wide" : "narrow", `${when}: layout`);
              expect(seen?.topBar, p.topBar && size.wide, `${when}: the page's own top bar`);
              expect(seen?.title, p.topBar && size.wide ? "BRINDLEMAR" : null, `${when}: a second title`);
              expect(JSON.stringify(seen?.buttons), JSON.stringify(wantButtons), `${when}: window buttons and their tooltips`);
              expect(seen?.dragStrip, p.dragStrip && !size.wide, `${when}: macOS's drag strip`);
              expect(seen?.light, theme === "light", `${when}: the stored theme`);
              expect(seen?.pro, true, `${when}: the pro look`);
            }
            await page.screenshot({ path: run.artifact(`chrome-${p.platform}-${size.width}-${language}-${theme}.png`) });
          });
        }
      }
    }
  }
  await page.setViewportSize({ width: 1240, height: 820 });
}
