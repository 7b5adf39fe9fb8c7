// Drawing faults a user sees: the connect button's glow on a layer that never turns (the spinning
// ring's layer cut it to a square), focus rings inside a scroller's room, and the welcome field's
// ring around its rounded box instead of a square one around the bare input.

export async function visualTests(run, page, origin) {
  await run.test("the connect button's glow never rides the spinning ring", async (expect) => {
    await page.setViewportSize({ width: 1240, height: 820 });
    await page.goto(`${origin}/?platform=linux&fixture=frame&seed=1`);
    await page.waitForSelector("[data-testid=orb]");
    // The stylesheet's rules for each state, read on the button itself.
    const states = await page.evaluate(async () => {
      const orb = /** @type {HTMLElement} */ (document.querySelector("[data-testid=orb]"));
      const ring = /** @type {HTMLElement} */ (orb.querySelector(".orb-ring"));
      const seen = {};
      for (const s of ["disconnected", "connecting", "connected", "error"]) {
        orb.setAttribute("data-s", s);
        // The glow fades in and out; read it once its (reduced-motion) transition is over.
        await new Promise((r) => setTimeout(r, 50));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const glow = getComputedStyle(orb, "::before");
        seen[s] = {
          ringShadow: getComputedStyle(ring).boxShadow,
          ringTurns: getComputedStyle(ring).animationName,
          glow: glow.boxShadow !== "none" && glow.opacity === "1",
        };
      }
      return seen;
    });
    for (const [s, seen] of Object.entries(states)) {
      expect(seen.ringShadow, "none", `${s}: no shadow on the ring`);
      expect(seen.glow, s === "connected", `${s}: the glow shown`);
      // Only a connection on its way turns the ring; the error icon sits in a ring at rest.
      expect(seen.ringTurns, s === "connecting" ? "bm-spin" : "none", `${s}: the ring's animation`);
    }
  });

  await run.test("the add chip's focus ring has room inside the chip row", async (expect) => {
    await page.setViewportSize({ width: 420, height: 640 });
    await page.goto(`${origin}/?platform=linux&fixture=frame&seed=1`);
    await page.click("[data-testid=tabbar] [data-screen=subscriptions]");
    await page.waitForSelector("[data-testid=chip-add]");
    const room = await page.evaluate(() => {
      const row = /** @type {HTMLElement} */ (document.querySelector("[data-testid=sub-chips]")).getBoundingClientRect();
      const chip = /** @type {HTMLElement} */ (document.querySelector("[data-testid=chip-add]")).getBoundingClientRect();
      return { top: chip.top - row.top, bottom: row.bottom - chip.bottom };
    });
    // The ring is 2 px wide at 2 px from the chip.
    expect(room.top >= 4, true, `room above the chip (${room.top} px)`);
    expect(room.bottom >= 4, true, `room below the chip (${room.bottom} px)`);
    await page.setViewportSize({ width: 1240, height: 820 });
  });

  await run.test("the welcome field's focus ring goes around its rounded box", async (expect) => {
    await page.goto(`${origin}/?platform=linux&fixture=welcome&seed=1`);
    await page.waitForSelector("[data-testid=import-field]");
    await page.focus("[data-testid=import-field]");
    const rings = await page.evaluate(() => {
      const field = /** @type {HTMLElement} */ (document.querySelector("[data-testid=import-field]"));
      const box = /** @type {HTMLElement} */ (field.parentElement);
      return {
        field: getComputedStyle(field).outlineStyle,
        box: `${getComputedStyle(box).outlineStyle} ${getComputedStyle(box).outlineWidth}`,
        radius: getComputedStyle(box).borderTopLeftRadius,
      };
    });
    expect(rings.field, "none", "no square ring on the bare input");
    expect(rings.box, "solid 2px", "the ring around the box");
    expect(rings.radius, "16px", "the box is rounded");
  });
}
