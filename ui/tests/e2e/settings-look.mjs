// The settings screen as drawn: each class of the screen checked by its computed style, in the
// dark and the light theme. Every figure and colour is the design's own.

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
};

// [what, selector, pseudo-element or null, property, value]; `track` is the theme's --bm-track.
const LOOK = (track) => [
  ["title 24 px", ".bm-stitle", null, "font-size", "24px"],
  ["section label 10 px", ".bm-slbl", null, "font-size", "10px"],
  ["section label spacing 0.14em", ".bm-slbl", null, "letter-spacing", "1.4px"],
  ["panel radius 14 px", ".bm-spanel", null, "border-top-left-radius", "14px"],
  ["row line in --bm-track", ".bm-spanel > .bm-srw + .bm-srw", null, "border-top-color", rgb(track)],
  ["row line 1 px", ".bm-spanel > .bm-srw + .bm-srw", null, "border-top-width", "1px"],
  ["row text 13.5 px", ".bm-srw", null, "font-size", "13.5px"],
  ["hint line 10.5 px", ".bm-sub2", null, "font-size", "10.5px"],
  ["switch 44 px wide", ".bm-tgl", null, "width", "44px"],
  ["switch 26 px high", ".bm-tgl", null, "height", "26px"],
  ["knob 20 px", ".bm-tgl", "::after", "width", "20px"],
  ["switch on: accent track", ".bm-tgl.on", null, "background-color", rgb("#4f7dff")],
  ["switch on: white knob", ".bm-tgl.on", "::after", "background-color", rgb("#ffffff")],
  ["reset row #f87171", ".bm-danger", null, "color", rgb("#f87171")],
  ["version line 10.5 px", ".bm-verline", null, "font-size", "10.5px"],
  ["version line #3f4552", ".bm-verline", null, "color", rgb("#3f4552")],
];

export async function settingsLookTests(run, page, origin) {
  for (const { fixture, theme, track } of [
    { fixture: "settings", theme: "dark", track: "#1a1e27" },
    { fixture: "settingsChanged", theme: "light", track: "#e4e8f0" },
  ]) {
    await run.test(`settings drawn as designed, ${theme}`, async (expect) => {
      await page.setViewportSize({ width: 1240, height: 820 });
      await page.goto(`${origin}/?platform=macos&fixture=${fixture}&seed=1`);
      await page.click("[data-testid=nav] [data-screen=settings]");
      await page.waitForSelector("[data-testid=settings] .bm-verline");
      await page.waitForSelector("[data-row=send_hwid] .bm-sub2");
      expect(await page.evaluate(() => document.documentElement.classList.contains("light")), theme === "light", "theme");
      const rows = LOOK(track);
      const seen = await page.evaluate((list) =>
        list.map(([, selector, pseudo, property]) => {
          const el = document.querySelector(`[data-testid=settings] ${selector}`);
          return el ? getComputedStyle(el, pseudo).getPropertyValue(property) : "missing";
        }),
      rows);
      rows.forEach(([what], i) => expect(seen[i], rows[i][4], what));
      const parts = await page.evaluate(() => ({
        segments: [...document.querySelectorAll("[data-row=theme] .bm-seg")].map((b) => [b.textContent, b.classList.contains("on")]),
        chevron: document.querySelector("[data-row=language] .bm-chev")?.textContent ?? null,
        values: document.querySelectorAll("[data-testid=settings] .bm-sval").length,
        mono: getComputedStyle(/** @type {Element} */ (document.querySelector("[data-row=send_hwid] .bm-sub2"))).fontFamily.includes("mono"),
      }));
      const names = theme === "dark" ? ["Тёмная", "Светлая"] : ["Dark", "Light"];
      expect(JSON.stringify(parts.segments), JSON.stringify([[names[0], theme === "dark"], [names[1], theme === "light"]]), "the theme's two segments, the current one on");
      expect(parts.chevron, "›", "the language row's chevron");
      expect(parts.values, 2, "values of the language and version rows");
      expect(parts.mono, true, "the device identity in monospace");
      await page.screenshot({ path: run.artifact(`settings-look-${theme}.png`), fullPage: true });
    });
  }
}
