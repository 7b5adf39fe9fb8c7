// Browser cases of the keyboard: every layer (sheets, the consent sheet, the announcement, the
// story viewer) opens from the keyboard, keeps Tab inside, closes with Esc and gives the focus back
// to what opened it; Enter submits a sheet's form; every control of a screen is reached by Tab with
// a visible focus ring.

const calls = (page, cmd) => page.evaluate((c) => window.__BRINDLEMAR_CALLS__.filter((x) => x.cmd === c).map((x) => x.args), cmd);

// What the page says about the open layers and the focus.
const focusState = (page) =>
  page.evaluate(() => {
    const layers = [...document.querySelectorAll("[data-layer]")];
    const top = layers.sort((a, b) => Number(a.getAttribute("data-layer")) - Number(b.getAttribute("data-layer"))).at(-1) ?? null;
    const active = document.activeElement;
    return {
      layers: layers.length,
      inside: top !== null && active !== null && top.contains(active),
      active: active?.getAttribute("data-probe") ?? active?.tagName ?? null,
    };
  });

// Marks the element that should get the focus back, so that the page can name it.
const mark = (page, selector) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    el?.setAttribute("data-probe", "opener");
    return el !== null;
  }, selector);

const SHEETS = [
  {
    name: "new-subscription sheet",
    fixture: "keyboard",
    opener: "[data-testid=sidebar] .bmd-addb",
    submit: {
      fill: "https://other.example/sub/keyboard",
      done: async (page) => (await calls(page, "fetch_subscription_native")).some((a) => a.url === "https://other.example/sub/keyboard"),
    },
  },
  {
    name: "rename sheet",
    fixture: "keyboard",
    screen: "subscriptions",
    opener: "[data-action=rename]",
    submit: {
      fill: "Клавиатура",
      done: (page) => page.evaluate(() => document.querySelector("[data-chip] .truncate")?.textContent === "Клавиатура"),
    },
  },
  { name: "delete sheet", fixture: "keyboard", screen: "subscriptions", opener: "[data-action=delete]" },
  { name: "story viewer", fixture: "keyboard", opener: "[data-testid=story-strip] button" },
  { name: "top-up sheet", fixture: "account", screen: "cabinet", opener: "[data-testid=account-topup]" },
  {
    name: "deep-link consent sheet",
    fixture: "keyboard",
    opener: "[data-testid=card-more]",
    // The link opens it while the focus is where the user left it.
    open: (page) => page.evaluate(() => window.__BRINDLEMAR_EMIT__("deep-link://new-url", ["brindlemar://add/https://other.example/s"])),
  },
];

// `narrow` false leaves out the narrow-window case (the WebKit test browser's window cannot be made
// that narrow and loses the focus trying).
export async function keyboardTests(run, page, origin, { narrow = true } = {}) {
  // A screen other than the first loads its code when first opened: wait until it has content.
  const showScreen = async (selector, screen) => {
    await page.click(selector);
    await page.waitForSelector(`[data-testid=screen][data-screen=${screen}] > *`);
  };
  const start = async (fixture, screen) => {
    await page.setViewportSize({ width: 1240, height: 820 });
    await page.goto(`${origin}/?platform=linux&fixture=${fixture}&seed=1`);
    await page.waitForSelector("[data-testid=client-app]");
    // The start-up announcement comes first; Esc dismisses it.
    if (fixture === "keyboard") {
      await page.waitForSelector("[data-testid=announcement]");
      // Esc reaches the layer once the focus has moved into it.
      await page.waitForFunction(() => document.querySelector("[data-testid=announcement]")?.contains(document.activeElement));
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-testid=announcement]", { state: "detached" });
    }
    if (screen) await showScreen(`[data-testid=nav] [data-screen=${screen}]`, screen);
  };
  // Tab and Shift+Tab, each more often than the layer has controls: the focus never leaves it.
  const tabsStayInside = async (expect, what) => {
    // Each control of the top layer gets a number; every one must have its turn.
    const controls = await page.evaluate(() => {
      const top = [...document.querySelectorAll("[data-layer]")].sort((a, b) => Number(a.getAttribute("data-layer")) - Number(b.getAttribute("data-layer"))).at(-1);
      const all = [...(top?.querySelectorAll("button:not([disabled]),a[href],input:not([disabled]),select,textarea,[tabindex]:not([tabindex='-1'])") ?? [])];
      const shown = all.filter((el) => el.getClientRects().length > 0);
      shown.forEach((el, i) => el.setAttribute("data-tab", String(i)));
      return shown.length;
    });
    const seen = new Set();
    for (const shift of [false, true]) {
      for (let i = 0; i < controls + 3; i += 1) {
        await page.keyboard.press(shift ? "Shift+Tab" : "Tab");
        const s = await focusState(page);
        if (!s.inside) {
          expect(s.inside, true, `${what}: ${shift ? "Shift+Tab" : "Tab"} ${i + 1} left the layer (focus on ${s.active})`);
          return;
        }
        seen.add(await page.evaluate(() => document.activeElement?.getAttribute("data-tab")));
      }
    }
    seen.delete(null);
    expect(seen.size, controls, `${what}: Tab visits each of the layer's controls`);
  };

  await run.test("announcement at start: focus inside, Tab stays inside, Esc closes it", async (expect) => {
    await page.setViewportSize({ width: 1240, height: 820 });
    await page.goto(`${origin}/?platform=linux&fixture=keyboard&seed=1`);
    await page.waitForSelector("[data-testid=announcement]");
    await page.waitForFunction(() => document.querySelector("[data-testid=announcement]")?.contains(document.activeElement));
    await tabsStayInside(expect, "announcement");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-testid=announcement]", { state: "detached" });
    expect((await focusState(page)).layers, 0, "no layer left");
  });

  for (const sheet of SHEETS) {
    await run.test(`${sheet.name}: opened by keyboard, Tab trapped, Esc closes, focus returns${sheet.submit ? ", Enter submits" : ""}`, async (expect) => {
      await start(sheet.fixture, sheet.screen);
      await page.waitForSelector(sheet.opener);
      expect(await mark(page, sheet.opener), true, "opener found");
      const openIt = async () => {
        await page.focus(sheet.opener);
        if (sheet.open) await sheet.open(page);
        else await page.keyboard.press("Enter");
        await page.waitForSelector("[data-layer]");
        await page.waitForFunction(() => document.querySelector("[data-layer]")?.contains(document.activeElement));
      };
      await openIt();
      expect((await focusState(page)).inside, true, "the focus moved into the layer");
      await tabsStayInside(expect, sheet.name);
      await page.screenshot({ path: run.artifact(`keyboard-${sheet.name.replace(/\W+/g, "-")}.png`) });
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-layer]", { state: "detached" });
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-probe") === "opener").catch(() => undefined);
      expect((await focusState(page)).active, "opener", "the focus is back on what opened it");

      if (sheet.submit) {
        await openIt();
        await page.keyboard.press("Control+A");
        await page.keyboard.type(sheet.submit.fill);
        await page.keyboard.press("Enter");
        // A sheet is a layer of order 100 (a new subscription may bring its announcement).
        const sheetOpen = () => page.evaluate(() => document.querySelector("[data-layer='100']") !== null);
        await expect.poll(() => sheet.submit.done(page), true, "Enter submitted the form");
        await expect.poll(sheetOpen, false, "the sheet closed after the submit");
      }
    });
  }

  for (const { screen, width } of [
    { screen: "dashboard", width: 1240 },
    { screen: "subscriptions", width: 1240 },
    { screen: "settings", width: 1240 },
    { screen: "settings", width: 420 },
  ].filter((c) => narrow || c.width >= 900)) {
    await run.test(`${screen} at ${width}: every control is reached by Tab and shows a focus ring`, async (expect) => {
      await start("keyboard");
      await page.setViewportSize({ width, height: 820 });
      await page.waitForSelector(width < 900 ? "[data-layout=narrow]" : "[data-layout=wide]");
      await showScreen(`[data-screen=${screen}]`, screen);
      await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
      // Every visible control gets a number; Tab visits them until the focus comes round again.
      const total = await page.evaluate(() => {
        const controls = [...document.querySelectorAll("button:not([disabled]),a[href],input:not([disabled]),select,textarea,[tabindex]:not([tabindex='-1'])")].filter(
          (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden",
        );
        controls.forEach((el, i) => el.setAttribute("data-control", String(i)));
        return controls.length;
      });
      const reached = new Set();
      const unringed = [];
      for (let i = 0; i < total + 5; i += 1) {
        await page.keyboard.press("Tab");
        const s = await page.evaluate(() => {
          const el = document.activeElement;
          const style = el ? getComputedStyle(el) : null;
          const ring = style !== null && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1;
          return { id: el?.getAttribute("data-control") ?? null, ring, html: el?.outerHTML.slice(0, 60) ?? "" };
        });
        if (s.id === null) continue;
        reached.add(s.id);
        if (!s.ring) unringed.push(s.html);
      }
      const missed = await page.evaluate((ids) => [...document.querySelectorAll("[data-control]")].filter((el) => !ids.includes(el.getAttribute("data-control"))).map((el) => el.outerHTML.slice(0, 60)), [...reached]);
      expect(total > 5, true, `controls on the screen (${total})`);
      expect(JSON.stringify(missed), "[]", "controls Tab never reached");
      expect(JSON.stringify(unringed), "[]", "focused controls without a visible ring");
    });
  }
}
