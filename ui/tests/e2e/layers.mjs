// The layer structure that keeps a resting window cheap to draw, in the engine the app ships: what
// changes while the window rests (the session timer, the speed pills, the caret of the welcome
// screen's focused field) lies inside no element that blurs its backdrop, since a repaint there
// makes the engine blur that backdrop again.

// Each box that changes at rest, with the nearest element around it that blurs its backdrop.
const restingChanges = () => {
  const blurring = (start) => {
    for (let e = start; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if ([style.backdropFilter, style.getPropertyValue("-webkit-backdrop-filter")].some((f) => f && f !== "none")) return e.className;
    }
    return null;
  };
  const changing = [...document.querySelectorAll("[data-testid=session-timer], [data-testid=speed-pills] .bm-spd")];
  if (document.activeElement?.matches("input, textarea")) changing.push(document.activeElement);
  return changing.map((e) => ({ what: e.getAttribute("data-testid") ?? e.className, blurredBy: blurring(e) }));
};

// The backdrop filter of an element or one of its pseudo-elements, whichever spelling the engine reads.
const backdrop = ([selector, pseudo]) => {
  const style = getComputedStyle(/** @type {HTMLElement} */ (document.querySelector(selector)), pseudo);
  return [style.backdropFilter, style.getPropertyValue("-webkit-backdrop-filter")].find((f) => f && f !== "none") ?? "none";
};

/** `narrowWidth`: a width below the wide frame's that the browser's window can take. */
export async function layerTests(run, page, origin, { narrowWidth }) {
  await run.test("what changes at rest lies outside every blurred layer", async (expect) => {
    const outside = async (label, count) => {
      const changes = await page.evaluate(restingChanges);
      expect(changes.length, count, `${label}: the boxes that change at rest`);
      expect(JSON.stringify(changes.filter((c) => c.blurredBy !== null)), "[]", `${label}: none inside an element that blurs its backdrop`);
    };
    await page.setViewportSize({ width: 1240, height: 820 });
    await page.goto(`${origin}/?platform=macos&fixture=welcome&seed=1`);
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "import-field", undefined, { timeout: 60_000 });
    expect(await page.evaluate(() => document.documentElement.classList.contains("lite")), false, "not in lite mode");
    await outside("welcome, the address field focused", 1);
    await page.goto(`${origin}/?platform=macos&fixture=screens&seed=1`);
    await page.waitForSelector("[data-testid=orb]", { timeout: 60_000 });
    await page.click("[data-testid=orb]");
    await page.waitForSelector("[data-testid=speed-pills]", { timeout: 30_000 });
    await outside("connected dashboard, wide", 4);
    await page.setViewportSize({ width: narrowWidth, height: 640 });
    await page.waitForSelector("[data-layout=narrow]");
    expect((await page.evaluate(backdrop, ["[data-testid=tabbar]", null])).startsWith("blur("), true, "the tab bar blurs what lies behind it");
    await outside("connected dashboard, narrow, under the blurred tab bar", 4);
    await page.setViewportSize({ width: 1240, height: 820 });
    await page.waitForSelector("[data-layout=wide]");
  });
}
