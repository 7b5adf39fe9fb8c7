// The part of Playwright's page that the shared browser cases use (goto, evaluate, click, focus,
// waits, keys, viewport, screenshot), over one WebKitWebDriver session, so that the same cases
// run in WebKitGTK.
import { sleep, webdriver } from "./webdriver.mjs";

// WebDriver's codes of the named keys the cases press.
const KEYS = {
  Tab: "\uE004",
  Enter: "\uE007",
  Shift: "\uE008",
  Control: "\uE009",
  Escape: "\uE00C",
  ArrowLeft: "\uE012",
  ArrowRight: "\uE014",
};
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** A page function's source run with the given argument. */
const callScript = (fn) => `return (${typeof fn === "string" ? `() => { ${fn} }` : fn.toString()}).apply(null, arguments);`;

/**
 * @param {string} base the driver's address
 * @param {string} session
 */
export function webdriverPage(base, session) {
  const s = (route) => `/session/${session}${route}`;
  const call = (method, route, body) => webdriver(base, method, s(route), body);

  const evaluate = (fn, arg) => call("POST", "/execute/sync", { script: callScript(fn), args: arg === undefined ? [] : [arg] });

  /** Polls the page function until it answers truthy; throws after `timeout` ms. */
  const waitForFunction = async (fn, arg, { timeout = 10_000 } = {}) => {
    const end = Date.now() + timeout;
    for (;;) {
      const answer = await evaluate(fn, arg ?? undefined);
      if (answer) return answer;
      if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${String(fn).slice(0, 120)}`);
      await sleep(50);
    }
  };

  const waitForSelector = (selector, { state = "attached", timeout = 10_000 } = {}) =>
    waitForFunction(
      ([sel, gone]) => (document.querySelector(sel) === null) === gone,
      [selector, state === "detached"],
      { timeout },
    );

  // One chord: the modifiers held while the key goes down and up.
  const chord = (combo) => {
    const parts = combo.split("+");
    const key = parts.pop() ?? "";
    const code = (name) => KEYS[name] ?? name;
    const actions = [
      ...parts.map((m) => ({ type: "keyDown", value: code(m) })),
      { type: "keyDown", value: code(key) },
      { type: "keyUp", value: code(key) },
      ...parts.reverse().map((m) => ({ type: "keyUp", value: code(m) })),
    ];
    return call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  };

  return {
    goto: (url) => call("POST", "/url", { url }),
    evaluate,
    waitForFunction,
    waitForSelector,
    /** Clicks the element as a user would, waiting while it is missing or covered. */
    async click(selector, { timeout = 10_000 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        try {
          const found = await call("POST", "/element", { using: "css selector", value: selector });
          await call("POST", `/element/${found[ELEMENT]}/click`, {});
          return;
        } catch (error) {
          if (Date.now() > end) throw error;
          await sleep(100);
        }
      }
    },
    async focus(selector) {
      await waitForSelector(selector);
      await evaluate((sel) => /** @type {HTMLElement} */ (document.querySelector(sel)).focus(), selector);
    },
    keyboard: {
      press: chord,
      // Into the focused element: the engine's key actions know only the keys of a keyboard
      // layout, and the cases type Cyrillic too.
      async type(text) {
        const active = await call("GET", "/element/active");
        await call("POST", `/element/${active[ELEMENT]}/value`, { text });
      },
    },
    /** Sizes the window until the page itself has the size asked for (the browser's chrome takes the rest). */
    async setViewportSize({ width, height }) {
      for (let i = 0; i < 4; i += 1) {
        const inner = await evaluate(() => [window.innerWidth, window.innerHeight]);
        if (inner[0] === width && inner[1] === height) return;
        const rect = await call("GET", "/window/rect");
        await call("POST", "/window/rect", { width: rect.width + width - inner[0], height: rect.height + height - inner[1] });
      }
    },
    // None: with a blurred sheet open the engine under Xvfb takes longer than a case may to draw
    // one; the Chromium runs keep the pictures.
    async screenshot() {},
  };
}
