// Browser cases of the welcome, dashboard and subscriptions screens against the fake back end:
// the first subscription, a connection and its loss, the sheets, and every size, language and theme.
import { SUB_URL } from "./fixtures.mjs";

const calls = (page) => page.evaluate(() => window.__BRINDLEMAR_CALLS__.map((c) => ({ cmd: c.cmd, args: c.args, ok: c.ok })));
const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
const count = (page, sel) => page.evaluate((s) => document.querySelectorAll(s).length, sel);
const PROCESS = new Set(["build_xray_config", "start_xray", "check_connection", "set_system_proxy", "clear_system_proxy", "stop_tun", "stop_xray", "stop_korvantide"]);
const processCalls = async (page, from = 0) => (await calls(page)).slice(from).map((c) => c.cmd).filter((c) => PROCESS.has(c));

export async function screenTests(run, page, origin) {
  const open = async (fixture, extra = "") => {
    await page.goto(`${origin}/?platform=macos&fixture=${fixture}&seed=1${extra}`);
    await page.waitForSelector("[data-testid=client-app]");
  };
  const errorsAndFailures = async (expect) => {
    const errors = await page.evaluate(() => window.__BRINDLEMAR_ERRORS__);
    expect(JSON.stringify(errors), "[]", "no script errors");
    const failed = (await calls(page)).filter((c) => !c.ok).map((c) => c.cmd);
    expect(JSON.stringify(failed), "[]", "no failed back-end calls");
  };

  await page.setViewportSize({ width: 1240, height: 820 });

  await run.test("welcome: paste a subscription address, the dashboard appears", async (expect) => {
    await open("onboard");
    await page.waitForSelector("[data-screen=welcome]");
    await expect.poll(() => text(page, "[data-testid=welcome-title]"), "Добро пожаловать", "welcome title");
    await expect.poll(() => count(page, "[data-testid=welcome-steps] li"), 3, "three steps");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "import-field", "the field has the focus");
    await expect.poll(() => page.isDisabled("[data-testid=import-submit]"), true, "continue disabled while empty");
    expect(await count(page, "[data-testid=sidebar], [data-testid=tabbar]"), 0, "no frame");
    await page.screenshot({ path: run.artifact("welcome-1240-ru-dark.png") });

    await page.click("[data-testid=paste-button]");
    await page.waitForFunction((url) => /** @type {HTMLInputElement | null} */ (document.querySelector("[data-testid=import-field]"))?.value === url, SUB_URL);
    expect(await count(page, "[data-screen=welcome]"), 1, "pasting does not submit");
    expect((await calls(page)).some((c) => c.cmd === "fetch_subscription_native"), false, "nothing fetched yet");

    // What the welcome screen's button shows from the click until the frame replaces the screen.
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.__submitShown = [];
      const note = () => {
        const button = document.querySelector("[data-screen=welcome] [data-testid=import-submit]");
        if (button) w.__submitShown.push(button.querySelector(".animate-spin") ? "busy" : "label");
      };
      w.__submitWatch = new MutationObserver(note);
      w.__submitWatch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await page.click("[data-testid=import-submit]");
    await page.waitForSelector("[data-testid=dashboard]");
    const shown = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.__submitWatch.disconnect();
      return w.__submitShown.slice(w.__submitShown.indexOf("busy"));
    });
    expect(shown.length > 0 && shown.every((s) => s === "busy"), true, `the button stays busy until the frame is in (${shown})`);
    const fetches = (await calls(page)).filter((c) => c.cmd === "fetch_subscription_native");
    expect(JSON.stringify(fetches.map((c) => c.args)), JSON.stringify([{ url: SUB_URL, sendHwid: true, userAgent: "" }]), "one fetch with the device identity on");
    await expect.poll(() => text(page, "[data-testid=sub-card-name]"), "Nordlicht VPN", "card name");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=server-list] [data-node-id]:not([data-node-id=''])").length === 3);
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("subscriptions") ?? "[]").length), 1, "stored at once");
    // The new active subscription's nodes are measured.
    await page.waitForFunction(() => window.__BRINDLEMAR_CALLS__.filter((c) => c.cmd === "tcp_ping").length >= 3);
    await errorsAndFailures(expect);
  });

  // The page records each text style the welcome screen lays out ahead of the dashboard (the
  // warm-up measures each sample once, in its holder); then every style the dashboard draws must be
  // one of those or one the welcome screen draws itself.
  await page.addInitScript(() => {
    if (!location.search.includes("warm-probe")) return;
    const w = /** @type {any} */ (window);
    w.__warmed = [];
    const measure = Element.prototype.getBoundingClientRect;
    Element.prototype.getBoundingClientRect = function () {
      const out = measure.call(this);
      if (this.parentElement?.hasAttribute("data-warmup")) {
        const cs = getComputedStyle(this);
        w.__warmed.push(`${cs.fontSize} ${cs.fontWeight} ${cs.fontStyle} ${cs.fontFamily}`);
      }
      return out;
    };
  });
  const textStyles = (page, sel) =>
    page.evaluate((s) => {
      const root = document.querySelector(s);
      if (!root) return [];
      const styles = [root, ...root.querySelectorAll("*")].map((el) => {
        const cs = getComputedStyle(el);
        return `${cs.fontSize} ${cs.fontWeight} ${cs.fontStyle} ${cs.fontFamily}`;
      });
      return [...new Set(styles)].sort();
    }, sel);
  for (const [width, height] of [
    [1240, 820],
    [420, 640],
  ]) {
    await run.test(`welcome at ${width} x ${height}: the dashboard's and the first sheet's text styles are laid out before they show`, async (expect) => {
      await page.setViewportSize({ width, height });
      await open("onboard", "&warm-probe=1");
      await page.waitForSelector("[data-screen=welcome]");
      // The warm-up reports its own end; its holder alone is absent before it starts as well.
      await page.waitForSelector("html[data-text-warmup]");
      await expect.poll(() => page.getAttribute("html", "data-text-warmup"), "done", "the warm-up ran to its end");
      const ready = new Set([...(await page.evaluate(() => /** @type {any} */ (window).__warmed)), ...(await textStyles(page, "[data-screen=welcome]"))]);
      await page.click("[data-testid=paste-button]");
      await page.waitForFunction(() => /** @type {HTMLInputElement | null} */ (document.querySelector("[data-testid=import-field]"))?.value !== "");
      await page.click("[data-testid=import-submit]");
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=server-list] [data-node-id]:not([data-node-id=''])").length === 3);
      const missing = (await textStyles(page, "[data-screen=dashboard]")).filter((style) => !ready.has(style));
      expect(JSON.stringify(missing), "[]", "dashboard styles the welcome screen did not lay out");
      // The first sheet opened, from the wide layout's side bar, draws its own title and body.
      if (width < 1000) return;
      await page.click(".bmd-addb");
      await page.waitForSelector("[role=dialog] [data-testid=import-field]");
      const sheetMissing = (await textStyles(page, "[role=dialog]")).filter((style) => !ready.has(style));
      expect(JSON.stringify(sheetMissing), "[]", "sheet styles the welcome screen did not lay out");
      await page.keyboard.press("Escape");
      await page.waitForSelector("[role=dialog]", { state: "detached" });
    });
  }
  await page.setViewportSize({ width: 1240, height: 820 });

  await run.test("connect: the real command sequence, body[data-status=connected]", async (expect) => {
    const from = (await calls(page)).length;
    await page.click("[data-testid=orb]");
    await page.waitForSelector("body[data-status=connected]", { timeout: 8000 });
    await expect.poll(async () => JSON.stringify(await processCalls(page, from)), JSON.stringify(["stop_korvantide", "build_xray_config", "start_xray", "check_connection", "set_system_proxy"]), "command order");
    const build = (await calls(page)).slice(from).find((c) => c.cmd === "build_xray_config");
    expect(build?.args.node?.address, "de1.nordlicht.example", "the automatic choice is sent");
    expect(build?.args.socksPort, 10808, "socks port");
    expect(build?.args.opts?.routing !== undefined, true, "connect options sent");
    await expect.poll(() => page.getAttribute("[data-testid=orb]", "data-s"), "connected", "orb data-s");
    await expect.poll(() => text(page, "[data-testid=status-line]"), "ПОДКЛЮЧЕНО", "status line");
    const sub = await text(page, "[data-testid=sub-line]");
    expect(sub?.startsWith("🇩🇪Berlin 1 · 42 ms·"), true, `sub-line names the node, its ping and the timer (${sub})`);
    // The timer's box has a size of its own (so a tick lays out nothing else); the text must fit it.
    const timer = await page.evaluate(() => {
      const box = /** @type {HTMLElement} */ (document.querySelector("[data-testid=session-timer]"));
      const range = document.createRange();
      range.selectNodeContents(box);
      return { text: range.getBoundingClientRect().width, box: box.getBoundingClientRect().width };
    });
    expect(timer.text > 0 && timer.text <= timer.box, true, `the timer's text fits its box (${timer.text} of ${timer.box} px)`);
    await expect.poll(() => count(page, "[data-testid=speed-pills] .bm-spd"), 3, "three speed pills");
    // The statistics poller fills the pills once two samples exist.
    await page.waitForFunction(() => /↓[1-9][\d.]* (КБ|МБ)\/s/.test(document.querySelector("[data-testid=speed-pills]")?.textContent ?? ""), null, { timeout: 8000 });
    const pills = await page.evaluate(() => [...document.querySelectorAll("[data-testid=speed-pills] .bm-spd")].map((p) => p.textContent));
    expect(/^↑[1-9][\d.]* КБ\/s$/.test(pills[1] ?? ""), true, `upload speed (${pills[1]})`);
    expect(/^[1-9][\d.]* (КБ|МБ)$/.test(pills[2] ?? ""), true, `total of both directions (${pills[2]})`);
    await page.screenshot({ path: run.artifact("dashboard-connected-1240.png") });
    await errorsAndFailures(expect);
  });

  await run.test("kill switch: the banner after xray://exited, then reconnect", async (expect) => {
    const from = (await calls(page)).length;
    const listeners = await page.evaluate(() => window.__BRINDLEMAR_EMIT__("xray://exited"));
    expect(listeners, 1, "one listener for the core's exit");
    await page.waitForSelector("[data-testid=ks-banner]");
    await expect.poll(() => page.evaluate(() => document.body.dataset.status), "error", "status after the loss");
    await expect.poll(async () => JSON.stringify(await processCalls(page, from)), JSON.stringify(["stop_xray"]), "the core stays stopped and the proxy set");
    await expect.poll(() => text(page, "[data-testid=ks-banner] .font-bold"), "Kill-switch активен", "banner title");
    await page.screenshot({ path: run.artifact("kill-switch-1240.png") });
    await page.click("[data-testid=ks-reconnect]");
    await page.waitForSelector("body[data-status=connected]");
    await expect.poll(() => count(page, "[data-testid=ks-banner]"), 0, "banner gone after reconnecting");
  });

  await run.test("subscriptions screen: rename, copy and delete the last subscription while connected", async (expect) => {
    await page.click("[data-testid=card-more]");
    await page.waitForSelector("[data-testid=subscriptions-screen]");
    await expect.poll(() => count(page, "[data-testid=sub-chips] [data-chip]"), 1, "one chip");
    await page.click("[data-action=rename]");
    await page.waitForSelector("[data-testid=rename-sheet]");
    await expect.poll(() => page.inputValue("[data-testid=rename-field]"), "Nordlicht VPN", "field starts with the shown name");
    await page.screenshot({ path: run.artifact("rename-sheet-1240.png") });
    await page.fill("[data-testid=rename-field]", "Мой VPN");
    await page.press("[data-testid=rename-field]", "Enter");
    await page.waitForSelector("[data-testid=rename-sheet]", { state: "detached" });
    await expect.poll(() => text(page, "[data-chip] .truncate"), "Мой VPN", "chip shows the new name");

    await page.click("[data-action=copy]");
    await page.waitForSelector("[data-testid=toast]");
    await expect.poll(() => page.evaluate(() => window.__BRINDLEMAR_CLIPBOARD__()), SUB_URL, "the address reached the clipboard");
    await expect.poll(async () => (await text(page, "[data-testid=toast]"))?.includes("Ссылка скопирована"), true, "copied toast");

    await page.click("[data-action=delete]");
    await page.waitForSelector("[data-testid=delete-sheet]");
    await page.screenshot({ path: run.artifact("delete-sheet-1240.png") });
    await page.click("[data-testid=delete-cancel]");
    await page.waitForSelector("[data-testid=delete-sheet]", { state: "detached" });
    await expect.poll(() => count(page, "[data-chip]"), 1, "cancel keeps it");

    const from = (await calls(page)).length;
    await page.click("[data-action=delete]");
    await page.click("[data-testid=delete-confirm]");
    await page.waitForSelector("[data-screen=welcome]");
    expect(await page.evaluate(() => document.body.dataset.status), "disconnected", "disconnected before the welcome screen");
    await expect.poll(async () => JSON.stringify(await processCalls(page, from)), JSON.stringify(["clear_system_proxy", "stop_tun", "stop_xray", "stop_korvantide"]), "the connection is ended");
    await errorsAndFailures(expect);
  });

  await run.test("subscription chips: amber within a week; a click on another chip refreshes it, the active chip does nothing", async (expect) => {
    await open("screens");
    await page.click("[data-screen=subscriptions]");
    await page.waitForSelector("[data-testid=sub-chips]");
    const dots = await page.evaluate(() => [...document.querySelectorAll("[data-chip] .bm-wdot")].map((d) => d.classList.contains("warn")));
    expect(JSON.stringify(dots), JSON.stringify([true, false, false]), "7 days amber, 8 days and unknown green");
    const from = (await calls(page)).length;
    await page.click("[data-chip=nord]");
    expect((await calls(page)).slice(from).some((c) => c.cmd === "fetch_subscription_native"), false, "the active chip does nothing");
    await page.click("[data-chip=unlimited]");
    await page.waitForFunction(() => document.querySelector("[data-chip=unlimited]")?.classList.contains("act"));
    const fetched = (await calls(page)).slice(from).filter((c) => c.cmd === "fetch_subscription_native").map((c) => c.args.url);
    expect(JSON.stringify(fetched), JSON.stringify(["https://other.example/s"]), "the chosen one is refreshed");
    // The provider's answer replaces the traffic figures; the user's own title survives.
    await page.waitForFunction(() => document.querySelector("[data-testid=sub-summary] .bm-tl")?.textContent?.startsWith("5.0 ГБ / 50.0 ГБ"));
    await expect.poll(() => count(page, "[data-testid=sub-summary] [data-testid=traffic-bar]"), 1, "the answer's total brings the bar");
    await expect.poll(() => text(page, "[data-chip=unlimited] .truncate"), "Без лимита", "custom title kept");
    await page.waitForSelector("[data-testid=sub-summary] [data-action=refresh] .animate-spin", { state: "detached" });
  });

  const SIZES = [
    [1240, 820, "wide"],
    [899, 820, "narrow"],
    [420, 640, "narrow"],
  ];
  const LOOKS = [
    ["ru", "dark"],
    ["en", "light"],
    ["en", "dark"],
    ["ru", "light"],
  ];
  for (const [width, height, layout] of SIZES) {
    for (const [language, theme] of LOOKS) {
      await run.test(`screens at ${width} x ${height}, ${language}, ${theme}`, async (expect) => {
        await page.setViewportSize({ width, height });
        await open("screens");
        await page.evaluate(([l, th]) => {
          localStorage.setItem("language", l);
          localStorage.setItem("theme", th);
        }, [language, theme]);
        await page.goto(`${origin}/?platform=macos&fixture=screens`);
        await page.waitForSelector("[data-testid=dashboard]");
        await page.waitForFunction(() => document.querySelectorAll("[data-testid=server-list] .bm-ping:not(.na)").length >= 4);
        const p = await page.evaluate(() => {
          const box = (sel) => {
            const r = document.querySelector(sel)?.getBoundingClientRect();
            return r ? { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } : null;
          };
          return {
            layout: document.querySelector("[data-layout]")?.getAttribute("data-layout"),
            light: document.documentElement.classList.contains("light"),
            status: document.querySelector("[data-testid=status-line]")?.textContent,
            hint: document.querySelector("[data-testid=sub-line]")?.textContent,
            orb: box("[data-testid=orb]"),
            right: box(".bmd-right"),
            search: !!document.querySelector("[data-testid=dashboard] .bm-search"),
            traffic: document.querySelector("[data-testid=sub-card] .bm-tl")?.textContent,
            bar: /** @type {HTMLElement | null} */ (document.querySelector("[data-testid=sub-card] .bm-fill"))?.style.width,
            links: [...document.querySelectorAll("[data-testid=link-buttons] .bm-btn")].map((b) => b.textContent),
            linkWidths: [...document.querySelectorAll("[data-testid=link-buttons] .bm-btn")].map((b) => Math.round(b.getBoundingClientRect().width)),
            overflowX: document.documentElement.scrollWidth - window.innerWidth,
          };
        });
        const en = language === "en";
        expect(p.layout, layout, "frame layout");
        expect(p.light, theme === "light", "html.light");
        expect(p.status, en ? "NOT CONNECTED" : "НЕ ПОДКЛЮЧЕНО", "status line");
        expect(p.hint, en ? "Tap to connect" : "Нажмите, чтобы подключиться", "sub-line hint");
        expect(p.orb?.w, 158, "connect button size");
        expect(p.search, layout === "wide", "search field only in the wide dashboard");
        if (layout === "wide") expect(p.right?.w, 400, "server column width");
        expect(p.traffic?.startsWith("5.0 ГБ / 50.0 ГБ"), true, `traffic line (${p.traffic})`);
        expect(p.traffic?.includes(en ? "until 3/17/2030" : "до 17.03.2030"), true, "expiry date form");
        expect(p.bar, "10%", "usage bar width");
        expect(JSON.stringify(p.links), JSON.stringify(en ? ["Website", "Bot", "Subscription", "Support"] : ["Сайт", "Бот", "Подписка", "Поддержка"]), "link buttons in order");
        expect(new Set(p.linkWidths).size, 1, `four equal columns (${p.linkWidths})`);
        expect(p.overflowX <= 0, true, `no sideways overflow (${p.overflowX})`);
        await page.screenshot({ path: run.artifact(`dashboard-${width}-${language}-${theme}.png`) });

        await page.click("[data-screen=subscriptions]");
        await page.waitForSelector("[data-testid=sub-summary]");
        const s = await page.evaluate(() => ({
          chips: [...document.querySelectorAll("[data-chip]")].map((c) => c.textContent),
          add: document.querySelector("[data-testid=chip-add]")?.textContent,
          limit: document.querySelector("[data-testid=device-limit]")?.textContent,
          actions: [...document.querySelectorAll("[data-testid=sub-summary] .bm-iact")].map((b) => Math.round(b.getBoundingClientRect().width)),
          search: !!document.querySelector("[data-testid=subscriptions-screen] .bm-search"),
          overflowX: document.documentElement.scrollWidth - window.innerWidth,
        }));
        const days = en ? "d" : "дн.";
        expect(JSON.stringify(s.chips), JSON.stringify([`Nordlicht VPN7 ${days}`, `Без лимита8 ${days}`, "Pasted"]), "chips with days left");
        expect(s.add, en ? "+ Add subscription" : "+ Добавить подписку", "add chip");
        expect(s.limit, "5", "device limit chip");
        expect(JSON.stringify(s.actions), "[34,34,34,34]", "four 34 px actions");
        expect(s.search, true, "search field on the subscriptions screen");
        expect(s.overflowX <= 0, true, "no sideways overflow");
        await page.screenshot({ path: run.artifact(`subscriptions-${width}-${language}-${theme}.png`) });
      });
    }
  }
  await page.setViewportSize({ width: 1240, height: 820 });

  // With motion allowed (the other cases run with reduced motion, which ends every animation at
  // once): the animations each status of the dashboard runs, with their timing.
  await run.test("the orb moves only as its status asks: two pulses that run once when connected", async (expect) => {
    const running = () =>
      page.evaluate(() =>
        document.getAnimations().map((a) => {
          const t = a.effect?.getComputedTiming();
          return { name: a instanceof CSSAnimation ? a.animationName : "script", end: t?.endTime, delay: t?.delay, duration: t?.duration };
        }),
      );
    await page.emulateMedia({ reducedMotion: "no-preference" });
    try {
      await open("screens");
      expect(await page.evaluate(() => document.documentElement.classList.contains("lite")), false, "not in lite mode");
      await page.waitForFunction(() => !document.querySelector(".animate-spin") && document.getAnimations().every((a) => a.playState === "finished"));
      expect(JSON.stringify(await running()), "[]", "disconnected: nothing moves");
      await page.click("[data-testid=orb]");
      await page.waitForSelector("body[data-status=connected]", { timeout: 8000 });
      const pulses = (await running()).filter((a) => a.name === "bm-pulse");
      expect(JSON.stringify(pulses.map((a) => [a.duration, a.delay])), "[[2600,0],[2600,1300]]", "two pulses of 2.6 s, the second 1.3 s later");
      const endless = (await running()).filter((a) => a.end === Infinity).map((a) => a.name);
      expect(JSON.stringify(endless), "[]", "connected: nothing runs without end");
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState === "finished"));
      expect(await page.evaluate(() => document.body.dataset.status), "connected", "still connected once the pulses have run");
    } finally {
      await page.emulateMedia({ reducedMotion: "reduce" });
    }
  });
}
