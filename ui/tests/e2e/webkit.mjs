// The wide frame in WebKitGTK, the engine the app ships, through WebKitWebDriver and MiniBrowser.
// Run under xvfb-run inside dbus-run-session. Usage: node tests/e2e/webkit.mjs [artifact-dir]
import { existsSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRun } from "./harness.mjs";
import { BERLIN_NODES, MANY_NODES } from "./fixtures.mjs";
import { keyboardTests } from "./keyboard.mjs";
import { layerTests } from "./layers.mjs";
import { FRAME_PROBE, wideFrameChecks } from "./probe.mjs";
import { scrollThrough, searchFor } from "./server-list.mjs";
import { startServer } from "./server.mjs";
import { textTests } from "./texts.mjs";
import { webdriverPage } from "./webkit-page.mjs";
import { FRAME_TICK, FRAME_TICK_END, sleep, startSession, webdriver } from "./webdriver.mjs";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const outDir = path.resolve(process.argv[2] ?? path.join(uiDir, "../build/test-logs/e2e-webkit"));
const run = createRun("webkit", outDir);
const MINIBROWSER = ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", "/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser"].find(existsSync);

const server = await startServer(path.join(uiDir, "dist"));
/** @type {import("node:child_process").ChildProcess | undefined} */
let driver;
let driverLog = "";
/** @type {string} */
let base = "";
/** @type {string | undefined} */
let session;
const step = (what) => process.stderr.write(`webkit: ${what}\n`);

async function startMiniBrowser() {
  const env = { ...process.env, TZ: "UTC", LANG: "C.UTF-8", WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
  const onLog = (d) => (driverLog += d);
  ({ driver, base, session } = await startSession({ binary: String(MINIBROWSER), args: ["--automation"], env, step, onLog }));
}

// Never hang the whole test run: a stuck engine counts as a failure.
const watchdog = setTimeout(() => {
  console.log(driverLog.slice(-2000));
  driver?.kill("SIGKILL");
  run.abort("run timed out");
  process.exit(1);
}, 840_000);

try {
  if (!MINIBROWSER) throw new Error("MiniBrowser of WebKitGTK 4.1 not found");
  await startMiniBrowser();
  const s = (route) => `/session/${session}${route}`;
  const execute = (script) => webdriver(base, "POST", s("/execute/sync"), { script, args: [] });

  await run.test("wide frame at 1240 x 820", async (expect) => {
    await webdriver(base, "POST", s("/window/rect"), { width: 1240, height: 820 });
    // The browser's own chrome takes part of the window: widen until the page itself is 1240 wide.
    for (let i = 0; i < 3; i += 1) {
      const inner = await execute("return [window.innerWidth, window.innerHeight]");
      const rect = await webdriver(base, "GET", s("/window/rect"));
      if (inner[0] === 1240 && inner[1] === 820) break;
      await webdriver(base, "POST", s("/window/rect"), { width: rect.width + 1240 - inner[0], height: rect.height + 820 - inner[1] });
    }
    step("loading the interface");
    await webdriver(base, "POST", s("/url"), { url: `${server.origin}/?platform=macos&fixture=frame&seed=1` });
    // Until the page reports its frame drawn (a busy machine takes its time).
    const until = Date.now() + 60_000;
    let p = await execute(FRAME_PROBE);
    while (!(p.layout && p.status && p.brandIcon?.loaded && p.bodyBg === "rgb(13, 15, 19)") && Date.now() < until) {
      await sleep(100);
      p = await execute(FRAME_PROBE);
    }
    wideFrameChecks(p, expect);
    expect(p.innerWidth >= 900, true, `page width ${p.innerWidth} is wide`);
    await execute(FRAME_TICK);
    const png = await webdriver(base, "GET", s("/screenshot"), undefined, 90_000);
    await execute(FRAME_TICK_END);
    writeFileSync(run.artifact("wide-1240.png"), Buffer.from(png, "base64"));
  });

  // The engine the app ships: the long list must keep rows in view while it scrolls.
  await run.test(`server list of ${MANY_NODES} nodes scrolls and filters`, async (expect) => {
    // Bounds of a hang only: the scroll takes several times as long on a busy machine.
    const executeAsync = (script) => webdriver(base, "POST", s("/execute/async"), { script, args: [] }, 390_000);
    await webdriver(base, "POST", s("/timeouts"), { script: 360_000 });
    await webdriver(base, "POST", s("/url"), { url: `${server.origin}/?platform=macos&harness=servers&fixture=servers10k&seed=1` });
    const firstRow = "return !!document.querySelector(\"[data-node-id='0']\")";
    const until = Date.now() + 60_000;
    while (!(await execute(firstRow)) && Date.now() < until) await sleep(100);
    const scroll = await executeAsync(`(${scrollThrough})(2600).then(arguments[arguments.length - 1])`);
    expect(scroll.emptyFrames, 0, "frames without a row in view");
    expect(scroll.lastRowMounted, true, "the last row is reached");
    const found = await executeAsync(`(${searchFor})("BERLIN").then(arguments[arguments.length - 1])`);
    expect(found.count, String(BERLIN_NODES), "matching count");
    expect(found.names.length > 0 && found.names.every((n) => n.startsWith("Berlin ")), true, "only Berlin rows shown");
    console.log(`    server list: longest frame while scrolling ${scroll.longest.toFixed(1)} ms over ${scroll.frames} frames; search rendered in ${found.rendered.toFixed(1)} ms and painted in ${found.ms.toFixed(1)} ms`);
  });

  // The cases shared with Chromium, through the WebDriver page.
  const page = webdriverPage(base, String(session));
  await textTests(run, page, server.origin);
  // MiniBrowser's window stops short of 420 px wide and gives up the keyboard focus when pushed.
  await keyboardTests(run, page, server.origin, { narrow: false });
  await layerTests(run, page, server.origin, { narrowWidth: 700 });
} catch (error) {
  await run.test("WebKitGTK run", () => {
    throw new Error(`${/** @type {Error} */ (error)?.message ?? error}\n${driverLog.slice(-2000)}`);
  });
} finally {
  if (session) await webdriver(base, "DELETE", `/session/${session}`).catch(() => undefined);
  driver?.kill();
  await server.close();
}

clearTimeout(watchdog);
const { failed } = run.finish();
process.exit(failed ? 1 : 0);
